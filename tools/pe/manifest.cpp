// SPDX-License-Identifier: Zlib
// The application manifest; see manifest.h.
#include "manifest.h"

#include "../../archive/bytes.h"
#include <vector>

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

// The level goes between the quotes as it stands, with no XML escaping, so it must be one of the
// accepted names.
std::string MakeManifest(const std::string& level) {
    // Both DPI settings are needed: dpiAware is for older systems, while newer versions of Windows
    // 10 and later go by dpiAwareness.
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

namespace {

bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || (unsigned char)c >= 0x80; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The manifest's text as bytes of UTF-8 (UTF-16 is narrowed: only ASCII matters
// to what is read here).
std::string Narrow(const std::string& xml) {
    if (xml.size() >= 2 && (unsigned char)xml[0] == 0xFF && (unsigned char)xml[1] == 0xFE) {
        std::string out;
        for (size_t i = 2; i + 1 < xml.size(); i += 2) out.push_back(xml[i + 1] ? '\x80' : xml[i]);
        return out;
    }
    if (xml.size() >= 2 && (unsigned char)xml[0] == 0xFE && (unsigned char)xml[1] == 0xFF) {
        std::string out;
        for (size_t i = 2; i + 1 < xml.size(); i += 2) out.push_back(xml[i] ? '\x80' : xml[i + 1]);
        return out;
    }
    if (xml.compare(0, 3, "\xEF\xBB\xBF") == 0) return xml.substr(3);
    return xml;
}

// The part of a name behind its namespace prefix.
std::string Local(const std::string& name) {
    const size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// One pass over the text: every markup construct must end, tags nest, attributes
// are quoted, and nothing but white space lies outside the one root element.
class XmlReader {
public:
    explicit XmlReader(const std::string& text) : s_(text) {}

    std::string Read(std::string* level) {
        while (at_ < s_.size()) {
            if (s_[at_] != '<') {
                const std::string text = Text();
                if (!text.empty()) return text;
                continue;
            }
            std::string problem;
            if (Starts("<!--")) problem = Skip("-->", "a comment");
            else if (Starts("<![CDATA[")) problem = open_.empty() ? "is not XML: character data outside the root element" : Skip("]]>", "a CDATA section");
            else if (Starts("<?")) problem = Skip("?>", "a processing instruction");
            else if (Starts("<!")) problem = rootSeen_ ? "is not XML: a declaration inside the document" : Skip(">", "a declaration");
            else if (Starts("</")) problem = EndTag();
            else problem = StartTag(level);
            if (!problem.empty()) return problem;
        }
        if (!open_.empty()) return "is not XML: the element <" + open_.back() + "> is not closed";
        if (!rootSeen_) return "is not XML: it holds no element";
        return "";
    }

private:
    bool Starts(const char* token) const { return s_.compare(at_, std::char_traits<char>::length(token), token) == 0; }

    std::string Skip(const char* end, const char* what) {
        const size_t found = s_.find(end, at_ + 2);
        if (found == std::string::npos) return std::string("is not XML: ") + what + " does not end";
        at_ = found + std::char_traits<char>::length(end);
        return "";
    }

    std::string Text() {
        while (at_ < s_.size() && s_[at_] != '<') {
            if (s_[at_] == '&') {
                const std::string entity = Entity();
                if (!entity.empty()) return entity;
                continue;
            }
            if (open_.empty() && !Space(s_[at_]))
                return "is not XML: text outside the root element (byte " + std::to_string(at_) + ")";
            ++at_;
        }
        return "";
    }

    std::string Entity() {
        size_t end = at_ + 1;
        while (end < s_.size() && end - at_ < 12 && (NameChar(s_[end]) || s_[end] == '#')) ++end;
        if (end == at_ + 1 || end >= s_.size() || s_[end] != ';')
            return "is not XML: an '&' that begins no entity (byte " + std::to_string(at_) + ")";
        at_ = end + 1;
        return "";
    }

    std::string Name(std::string* name) {
        if (at_ >= s_.size() || !NameStart(s_[at_])) return "is not XML: a tag without a name (byte " + std::to_string(at_) + ")";
        const size_t begin = at_;
        while (at_ < s_.size() && NameChar(s_[at_])) ++at_;
        *name = s_.substr(begin, at_ - begin);
        return "";
    }

    void Spaces() {
        while (at_ < s_.size() && Space(s_[at_])) ++at_;
    }

    std::string StartTag(std::string* level) {
        if (open_.empty() && rootSeen_) return "is not XML: a second root element (byte " + std::to_string(at_) + ")";
        ++at_;
        std::string name;
        std::string problem = Name(&name);
        if (!problem.empty()) return problem;
        const bool wanted = Local(name) == "requestedExecutionLevel" && !levelSeen_;
        for (;;) {
            const size_t before = at_;
            Spaces();
            if (at_ >= s_.size()) return "is not XML: the tag <" + name + "> does not end";
            if (Starts("/>")) {
                at_ += 2;
                break;
            }
            if (s_[at_] == '>') {
                ++at_;
                open_.push_back(name);
                break;
            }
            if (at_ == before) return "is not XML: the tag <" + name + "> runs into its attributes";
            std::string attribute;
            problem = Name(&attribute);
            if (!problem.empty()) return "is not XML: a malformed attribute in the tag <" + name + ">";
            Spaces();
            if (at_ >= s_.size() || s_[at_] != '=') return "is not XML: the attribute " + attribute + " of <" + name + "> has no value";
            ++at_;
            Spaces();
            if (at_ >= s_.size() || (s_[at_] != '"' && s_[at_] != '\'')) return "is not XML: the value of " + attribute + " in <" + name + "> is not quoted";
            const char quote = s_[at_++];
            const size_t end = s_.find(quote, at_);
            if (end == std::string::npos) return "is not XML: the value of " + attribute + " in <" + name + "> does not end";
            const std::string value = s_.substr(at_, end - at_);
            if (value.find('<') != std::string::npos) return "is not XML: the value of " + attribute + " in <" + name + "> holds a '<'";
            at_ = end + 1;
            if (wanted && attribute == "level") {
                *level = value;
                levelSeen_ = true;
            }
        }
        rootSeen_ = true;
        if (wanted && !levelSeen_) return "names no level in its requestedExecutionLevel element";
        return "";
    }

    std::string EndTag() {
        at_ += 2;
        std::string name;
        std::string problem = Name(&name);
        if (!problem.empty()) return problem;
        Spaces();
        if (at_ >= s_.size() || s_[at_] != '>') return "is not XML: the end tag </" + name + "> does not end";
        ++at_;
        if (open_.empty() || open_.back() != name)
            return "is not XML: the end tag </" + name + "> closes " + (open_.empty() ? std::string("no element") : "<" + open_.back() + ">");
        open_.pop_back();
        return "";
    }

    const std::string& s_;
    size_t at_ = 0;
    std::vector<std::string> open_;
    bool rootSeen_ = false;
    bool levelSeen_ = false;
};

}  // namespace

std::string ExecutionLevelOf(const std::string& xml, std::string* level) {
    level->clear();
    std::string text = Narrow(xml);
    // Resource tools pad a manifest with NUL bytes to a length of their liking.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.find('\0') != std::string::npos) return "is not XML: it holds a NUL byte";
    const std::string problem = XmlReader(text).Read(level);
    if (!problem.empty()) {
        level->clear();
        return problem;
    }
    if (!level->empty() && CanonicalExecutionLevel(*level).empty()) {
        const std::string asked = *level;
        level->clear();
        return "asks for the execution level \"" + asked + "\", none of asInvoker, highestAvailable and requireAdministrator";
    }
    return "";
}

}  // namespace pe
}  // namespace pack
