/*
 * Declares RegTool, which keeps the three streams and the prompting mode given at construction and
 * does all its work through run. The private handlers, option parser and printers are reached only
 * from run. Options gathers the switches and positional words of one command line, and KeyName
 * carries a parsed key as its hive, its path below the root and its display form.
 */
#pragma once

#include "platform/registry/RegistryKey.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The reg command line: query, add, delete and export registry keys.
// Exit codes: 0 done, 1 the registry or a file refused, 2 bad command line.
class RegTool {
public:
    // Never makes every confirmation answer no without reading input, so a missing /f or /y always
    // fails. Ask writes the question to the output stream and reads one line.
    enum class Prompting {
        Never,
        Ask
    };

    // The streams are held by reference and must outlive the tool.
    RegTool(std::ostream& out, std::ostream& err, std::istream& in, Prompting prompting);

    [[nodiscard]] int run(const std::vector<std::string>& args);

private:
    struct Options {
        std::optional<std::string> valueName; // /v NAME, or "" for /ve
        std::optional<std::string> type;      // /t
        std::optional<std::string> data;      // /d
        bool recurse = false;                 // /s
        bool force = false;                   // /f
        bool overwriteFile = false;           // /y
        // Words that are not known options, in order: the key first, and for export the file.
        std::vector<std::string> positional;
    };
    struct KeyName {
        platform::registry::Hive hive;
        // Holds no trailing backslash, and is empty for the hive root.
        std::string path;    // below the hive root
        std::string display; // HKEY_... form
    };

    [[nodiscard]] int query(const KeyName& key, const Options& options);
    [[nodiscard]] int add(const KeyName& key, const Options& options);
    [[nodiscard]] int remove(const KeyName& key, const Options& options);
    [[nodiscard]] int exportKey(const KeyName& key, const std::string& file, const Options& options);

    // Both walks stop at, and return, the first registry status that is not a success.
    [[nodiscard]] platform::registry::LONG printKey(const platform::registry::RegistryKey& key,
                                                    const std::string& display, bool recurse,
                                                    std::ostream& out);
    [[nodiscard]] platform::registry::LONG writeExport(const platform::registry::RegistryKey& key,
                                                       const std::string& display, std::string& text);
    static void printValue(std::ostream& out, const std::string& name, std::uint32_t type,
                           const std::vector<std::uint8_t>& data);

    // Static because it needs only the text; it returns nullopt for an unknown hive root.
    [[nodiscard]] static std::optional<KeyName> parseKey(const std::string& text);
    [[nodiscard]] bool parseOptions(const std::vector<std::string>& args, std::string_view allowed,
                                    Options& options);
    [[nodiscard]] bool confirm(const std::string& question);
    [[nodiscard]] int usage();
    [[nodiscard]] int fail(platform::registry::LONG status, const KeyName& key);
    [[nodiscard]] int fail(const std::string& message);

    // Results and prompts go to m_out and errors and usage to m_err; m_in is read only by confirm.
    std::ostream& m_out;
    std::ostream& m_err;
    std::istream& m_in;
    Prompting m_prompting;
};
