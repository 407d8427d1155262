/*
 * Gives tests a scratch folder that is removed with its object, a working folder that is put back
 * afterwards, and a count of open descriptors. Constructors and writers throw when the file system
 * refuses; the destructors pass an error code instead, so a refusal during cleanup is ignored.
 */
#include "TestUtil.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace tamrisk::test {

TempDir::TempDir() {
    std::string Template = (std::filesystem::temp_directory_path() / "tamrisk-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so Template holds the real path only after this call.
    if (::mkdtemp(Template.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    Root = Template;
}

TempDir::~TempDir() {
    std::error_code Ignored;
    // Tests may take permissions away; give them back so everything can go.
    for (auto It = std::filesystem::recursive_directory_iterator(
             Root, std::filesystem::directory_options::skip_permission_denied, Ignored);
         It != std::filesystem::recursive_directory_iterator(); It.increment(Ignored)) {
        // is_directory follows links, so without the second test a link to a folder outside Root
        // would have its target's permissions changed.
        if (It->is_directory(Ignored) && !It->is_symlink(Ignored))
            std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, Ignored);
    }
    std::filesystem::remove_all(Root, Ignored);
}

std::string TempDir::Write(const std::string& Relative, std::string_view Bytes) const {
    const auto Full = Root / Relative;
    std::filesystem::create_directories(Full.parent_path());
    std::ofstream Out(Full, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    if (!Out)
        throw std::runtime_error("cannot write " + Full.string());
    return Full.string();
}

std::string TempDir::MakeFolder(const std::string& Relative) const {
    const auto Full = Root / Relative;
    std::filesystem::create_directories(Full);
    return Full.string();
}

CurrentFolder::CurrentFolder(const std::filesystem::path& Folder)
    : Saved(std::filesystem::current_path()) {
    std::filesystem::current_path(Folder);
}

CurrentFolder::~CurrentFolder() {
    std::error_code Ignored;
    std::filesystem::current_path(Saved, Ignored);
}

int OpenDescriptorCount() {
    int Count = 0;
    // The iterator's own descriptor is counted too, so compare two counts rather than reading one
    // as exact.
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++Count;
    return Count;
}

} // namespace tamrisk::test
