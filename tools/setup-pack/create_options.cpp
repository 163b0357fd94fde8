// SPDX-License-Identifier: Zlib
// create's options as the command line gives them, checked by the library's one
// check of a request (tools/packlib/request.h) and worded with the options that
// name them, before the library makes the setup (packer.h).
#include "packer.h"
#include "sys.h"

#include "../packlib/request.h"

namespace cli {

std::string OptionName(const std::string& field) {
    if (field == "output") return "-o";
    if (field == "files") return "FILE";
    std::string name = "--" + field;
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

CommandLineRefusal WordsOf(const pack::RequestNote& note) {
    const std::string sentence = note.Sentence(OptionName);
    // A warning refused by --strict, as the host refuses one while it makes a setup.
    if (note.IsWarning()) return {1, sentence + " (refused by --strict)"};
    if (note.Status() == 2) return {2, "create: " + sentence};
    return {1, sentence};
}

void CheckCreateCommand(const pack::CreateRequest& request, const pack::CreateHost& host,
                        pack::CreateOptions* options) {
    const pack::RequestCheck check = pack::CheckCreateRequest(request, host.OwnTarget(), options);
    if (!check.Refused()) return;
    const CommandLineRefusal refusal = WordsOf(check.refusals.front());
    if (refusal.status == 2) throw pack::UsageError(refusal.words);
    throw pack::Failure(refusal.words);
}

}  // namespace cli
