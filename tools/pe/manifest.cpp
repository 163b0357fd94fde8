// SPDX-License-Identifier: Zlib
// The application manifest; see manifest.h.
#include "manifest.h"

#include "../../archive/bytes.h"

namespace pack {
namespace pe {

namespace {

const char* const EXECUTION_LEVELS[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

}  // namespace

std::string CanonicalExecutionLevel(const std::string& level) {
    auto fold = [](std::string s) {
        for (char& c : s) c = FoldLetter(c);
        return s;
    };
    for (const char* known : EXECUTION_LEVELS)
        if (fold(known) == fold(level)) return known;
    return "";
}

std::string ExecutionLevelNames() {
    std::string names;
    const size_t count = sizeof EXECUTION_LEVELS / sizeof EXECUTION_LEVELS[0];
    for (size_t i = 0; i < count; ++i)
        names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + EXECUTION_LEVELS[i];
    return names;
}

std::string MakeManifest(const std::string& level) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
           "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
           "    <security>\r\n"
           "      <requestedPrivileges>\r\n"
           "        <requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>\r\n"
           "      </requestedPrivileges>\r\n"
           "    </security>\r\n"
           "  </trustInfo>\r\n"
           "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\r\n"
           "    <application>\r\n"
           "      <!-- Windows 7 -->\r\n"
           "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\r\n"
           "      <!-- Windows 8 -->\r\n"
           "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\r\n"
           "      <!-- Windows 8.1 -->\r\n"
           "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\r\n"
           "      <!-- Windows 10 and 11 -->\r\n"
           "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\r\n"
           "    </application>\r\n"
           "  </compatibility>\r\n"
           "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
           "    <windowsSettings>\r\n"
           "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>\r\n"
           "      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">system</dpiAwareness>\r\n"
           "    </windowsSettings>\r\n"
           "  </application>\r\n"
           "</assembly>\r\n";
}

}  // namespace pe
}  // namespace pack
