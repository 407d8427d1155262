// tamrisk-cli-docs: the manual page and the bash completion made from the option table, at build
// time. Usage: tamrisk-cli-docs man|completion TEMPLATE OUT [VERSION]
#include "cli/OptionDocs.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    const std::string What = argc >= 4 ? argv[1] : "";
    if (What != "man" && What != "completion") {
        std::cerr << "usage: tamrisk-cli-docs man|completion TEMPLATE OUT [VERSION]\n";
        return 64;
    }
    std::ifstream In(argv[2], std::ios::binary);
    std::ostringstream Template;
    Template << In.rdbuf();
    if (!In) {
        std::cerr << "tamrisk-cli-docs: cannot read " << argv[2] << "\n";
        return 2;
    }
    const std::string Text = What == "man"
                                 ? tamrisk::ManualPage(Template.str(), argc > 4 ? argv[4] : "")
                                 : tamrisk::CompletionScript(Template.str());
    std::ofstream Out(argv[3], std::ios::binary | std::ios::trunc);
    Out << Text;
    Out.close();
    if (!Out) {
        std::cerr << "tamrisk-cli-docs: cannot write " << argv[3] << "\n";
        return 2;
    }
    return 0;
}
