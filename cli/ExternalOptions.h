#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

struct CommandLine;
struct RunSettings;

// The setters and shown values of the external link check's options (their rows are in
// Options.cpp's table). Each setter returns what is wrong with its value, or "".
namespace external {

std::string SetTimeout(CommandLine& Given, std::string_view Value);
std::string SetRetries(CommandLine& Given, std::string_view Value);
std::string SetMaxConcurrency(CommandLine& Given, std::string_view Value);
std::string SetHostConcurrency(CommandLine& Given, std::string_view Value);
std::string SetHostInterval(CommandLine& Given, std::string_view Value);
std::string SetMaxRedirects(CommandLine& Given, std::string_view Value);
std::string SetMaxBody(CommandLine& Given, std::string_view Value);
std::string AddStatus(CommandLine& Given, std::string_view Value);
std::string SetUserAgent(CommandLine& Given, std::string_view Value);
std::string AddHeader(CommandLine& Given, std::string_view Value);
std::string SetCaFile(CommandLine& Given, std::string_view Value);
std::string SetInsecure(CommandLine& Given, std::string_view Value);
std::string AddResolve(CommandLine& Given, std::string_view Value);
std::string AddRemap(CommandLine& Given, std::string_view Value);
std::string AddExclude(CommandLine& Given, std::string_view Value);
std::string SetExcludePrivate(CommandLine& Given, std::string_view Value);
std::string AddSiteUrl(CommandLine& Given, std::string_view Value);
std::string SetCache(CommandLine& Given, std::string_view Value);
std::string SetCacheMaxAge(CommandLine& Given, std::string_view Value);
std::string SetProgress(CommandLine& Given, std::string_view Value);
std::string SetHostStats(CommandLine& Given, std::string_view Value);

// The tables of tamrisk.toml's [hosts."NAME"]: NAME as the checker keys its hosts (lower case,
// the port only when it is not the default), "" when NAME is no host; the keys such a table
// takes; one value of one of them for that host.
std::string HostTableKey(std::string_view Name);
const std::vector<std::string_view>& HostOptionKeys();
std::string SetForHost(CommandLine& Given, const std::string& Host, std::string_view Key,
                       std::string_view Value);

void ClearStatuses(CommandLine& Given);
void ClearHeaders(CommandLine& Given);
void ClearResolves(CommandLine& Given);
void ClearRemaps(CommandLine& Given);
void ClearExcludes(CommandLine& Given);
void ClearSiteUrls(CommandLine& Given);

std::string ShowTimeout(const RunSettings& Run, const std::string& Folder);
std::string ShowRetries(const RunSettings& Run, const std::string& Folder);
std::string ShowMaxConcurrency(const RunSettings& Run, const std::string& Folder);
std::string ShowHostConcurrency(const RunSettings& Run, const std::string& Folder);
std::string ShowHostInterval(const RunSettings& Run, const std::string& Folder);
std::string ShowMaxRedirects(const RunSettings& Run, const std::string& Folder);
std::string ShowMaxBody(const RunSettings& Run, const std::string& Folder);
std::string ShowStatuses(const RunSettings& Run, const std::string& Folder);
std::string ShowUserAgent(const RunSettings& Run, const std::string& Folder);
std::string ShowHeaders(const RunSettings& Run, const std::string& Folder);
std::string ShowCaFile(const RunSettings& Run, const std::string& Folder);
std::string ShowInsecure(const RunSettings& Run, const std::string& Folder);
std::string ShowResolves(const RunSettings& Run, const std::string& Folder);
std::string ShowRemaps(const RunSettings& Run, const std::string& Folder);
std::string ShowExcludes(const RunSettings& Run, const std::string& Folder);
std::string ShowExcludePrivate(const RunSettings& Run, const std::string& Folder);
std::string ShowSiteUrls(const RunSettings& Run, const std::string& Folder);
std::string ShowCache(const RunSettings& Run, const std::string& Folder);
std::string ShowCacheMaxAge(const RunSettings& Run, const std::string& Folder);
std::string ShowProgress(const RunSettings& Run, const std::string& Folder);
std::string ShowHostStats(const RunSettings& Run, const std::string& Folder);
// The [hosts."NAME"] tables of the run, each with what it sets, as tamrisk.toml gives them.
std::string ShowHostTables(const RunSettings& Run);

// What is wrong with the external options together (a pattern that does not compile, a site URL
// that is no http(s) URL, --exclude-private beside a proxy, a header naming an unset variable), or
// "".
std::string CheckTogether(const CommandLine& Given);

// The headers with their variables filled in, and GITHUB_TOKEN, for the run.
void ResolveEnvironment(RunSettings& Run);

} // namespace external

} // namespace tamrisk
