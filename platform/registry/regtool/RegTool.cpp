/*
 * Implements the reg command line. run lowercases the command, chooses which options it allows and
 * how many positional words it needs, parses options and the key, then hands off to query, add,
 * remove or exportKey. Each handler opens a RegistryKey and reports failures through fail, which
 * turns registry statuses into messages and returns exit code 1, while usage returns 2. Query and
 * export build their whole output in memory by recursive walks over values, then subkeys, before
 * anything is written. Confirmation prompts read one line from the input stream unless prompting
 * is off.
 */
#include "platform/registry/regtool/RegTool.h"

#include "platform/registry/regtool/ValueText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>

using namespace platform::registry;

namespace {

constexpr const char* UsageText =
    "usage: reg query  KEY [/v NAME | /ve] [/s]\n"
    "       reg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY] [/d DATA] [/f]\n"
    "       reg delete KEY [/v NAME | /ve] [/f]\n"
    "       reg export KEY FILE [/y]\n"
    "KEY is HKCU or HKEY_CURRENT_USER, HKLM or HKEY_LOCAL_MACHINE, then \\path\n";

// Only ASCII A to Z are folded, with no dependence on locale; all other bytes pass through
// unchanged.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

std::string statusMessage(LONG status)
{
    // Statuses with no message of their own fall to the default, which shows the raw number.
    switch (status) {
    case ERROR_FILE_NOT_FOUND:
        return "The system was unable to find the specified registry key or value.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_BADDB:
        return "The registry hive file is damaged or is not a registry hive";
    case ERROR_CANTOPEN:
        return "The registry hive file could not be opened";
    case ERROR_CANTREAD:
        return "The registry hive file could not be read.";
    case ERROR_CANTWRITE:
        return "The registry hive file could not be written.";
    case ERROR_LOCK_VIOLATION:
        return "The registry hive is locked by another process; try again.";
    case ERROR_INVALID_PARAMETER:
        return "Invalid key or value name.";
    case ERROR_KEY_DELETED:
        return "The registry key was deleted while it was read.";
    case ERROR_OUTOFMEMORY:
        return "Not enough memory.";
    default:
        return "The registry reported error " + std::to_string(status) + ".";
    }
}

std::string parentDir(const std::string& path)
{
    // Examples: 'out.reg' gives '.', '/out.reg' gives '/' and 'a/b/out.reg' gives 'a/b'. The
    // caller appends '/' and the temporary name, so the root case yields '//.out.reg.XXXXXX',
    // which still names the root folder.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path)
{
    // 'a/b/out.reg' gives 'out.reg', and a name with no slash comes back whole.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why an existing path is no place for an export; empty for a regular file.
std::string notARegularFile(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    if (S_ISFIFO(mode))
        return "it is a pipe";
    if (S_ISSOCK(mode))
        return "it is a socket";
    // This case is reachable because exportKey uses lstat, which reports a link itself rather than
    // its target.
    if (S_ISLNK(mode))
        return "it is a symbolic link";
    return "it is not a regular file";
}

// The mode a new file gets from open(2) with 0666.
mode_t newFileMode()
{
    // The umask can only be read by setting it, so it is set to 0 and restored at once; with a
    // mask of 022 the result is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes the whole text to path through a temporary file in the same folder,
// so that a failed export leaves an existing file as it was. The temporary
// name is made up and created exclusively (O_EXCL never follows a symbolic
// link), so nothing planted beside the target is opened.
std::string writeFileAtomically(const std::string& path, const std::string& text, mode_t mode)
{
    // For 'a/out.reg' the template is 'a/.out.reg.XXXXXX'. mkostemp replaces the six X's in place,
    // which is why the string's own buffer is passed.
    std::string temp = parentDir(path) + "/." + baseName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    // errno is captured before close and unlink, which may change it, so the message names the
    // failure that happened first.
    const auto abandon = [&] {
        const std::string error = std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return error;
    };
    // The file is given the target's mode before any data goes in, because mkostemp creates it
    // with 0600.
    if (::fchmod(fd, mode) != 0)
        return abandon();
    std::size_t written = 0;
    // write may store fewer bytes than asked, so the loop resumes from the offset reached. EINTR
    // is retried, and a write of zero bytes counts as a failure so the loop cannot spin.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon();
        written += std::size_t(n);
    }
    // The data is flushed to disk before the rename, so the final name does not point at data
    // still only in cache.
    if (::fsync(fd) != 0)
        return abandon();
    // rename replaces the target in one step, since both names are in the same folder. If close or
    // rename fails, the temporary file is removed and the target is left as it was.
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string error = std::strerror(errno);
        ::unlink(temp.c_str());
        return error;
    }
    return {};
}

// The value's name as it was first written, which may differ in case from
// the name asked for.
std::string storedName(const RegistryKey& key, const std::string& asked)
{
    std::string name;
    // The loop ends at the first index enumValue does not return successfully. A name that matches
    // nothing is returned as it was asked.
    for (std::size_t i = 0; key.enumValue(i, &name, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
        // Names are compared ignoring ASCII case, so asking for 'path' finds a stored 'Path'.
        if (lower(name) == lower(asked))
            return name;
    }
    return asked;
}

} // namespace

RegTool::RegTool(std::ostream& out, std::ostream& err, std::istream& in, Prompting prompting)
    : m_out(out)
    , m_err(err)
    , m_in(in)
    , m_prompting(prompting)
{}

int RegTool::usage()
{
    m_err << UsageText;
    return 2;
}

int RegTool::fail(const std::string& message)
{
    m_err << "reg: ERROR: " << message << "\n";
    return 1;
}

int RegTool::fail(LONG status, const KeyName& key)
{
    std::string message = statusMessage(status);
    // The two hive-file errors name the file, so the user can find the hive that is damaged or
    // cannot be opened.
    if (status == ERROR_BADDB || status == ERROR_CANTOPEN)
        message += ": " + hiveFilePath(key.hive) + ".";
    return fail(message);
}

bool RegTool::confirm(const std::string& question)
{
    // With Prompting::Never, or at end of input, the answer is no. Only 'y' or 'yes' in any case
    // counts as yes, so ' yes' with a leading space is no.
    if (m_prompting == Prompting::Never)
        return false;
    m_out << question << " (Yes/No)? " << std::flush;
    std::string answer;
    if (!std::getline(m_in, answer))
        return false;
    answer = lower(answer);
    return answer == "y" || answer == "yes";
}

std::optional<RegTool::KeyName> RegTool::parseKey(const std::string& text)
{
    // Example: 'hkcu\Software\App\' gives root 'hkcu', path 'Software\App' with one trailing
    // backslash dropped, and display 'HKEY_CURRENT_USER\Software\App'. 'HKLM' alone gives an empty
    // path and display 'HKEY_LOCAL_MACHINE'.
    const auto sep = text.find('\\');
    // With no backslash, sep is npos and the whole text is taken as the root.
    const std::string root = lower(text.substr(0, sep));
    KeyName key;
    if (root == "hkcu" || root == "hkey_current_user") {
        key.hive = Hive::CurrentUser;
        key.display = "HKEY_CURRENT_USER";
    } else if (root == "hklm" || root == "hkey_local_machine") {
        key.hive = Hive::LocalMachine;
        key.display = "HKEY_LOCAL_MACHINE";
    } else {
        return std::nullopt;
    }
    if (sep != std::string::npos)
        key.path = text.substr(sep + 1);
    if (!key.path.empty() && key.path.back() == '\\')
        key.path.pop_back();
    if (!key.path.empty())
        key.display += "\\" + key.path;
    return key;
}

bool RegTool::parseOptions(const std::vector<std::string>& args, std::string_view allowed, Options& options)
{
    auto isKnownOption = [](const std::string& name) {
        return name == "v" || name == "ve" || name == "t" || name == "d" || name == "s" || name == "f" ||
               name == "y";
    };
    auto isAllowed = [&](const std::string& name) {
        // Padding both sides with spaces matches whole words, so 'v' is not found inside 've' in
        // the allowed list.
        return (" " + std::string(allowed) + " ").find(" " + name + " ") != std::string::npos;
    };
    // Index 0 holds the command and is skipped.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string name = arg.size() >= 2 && arg[0] == '/' ? lower(arg.substr(1)) : std::string();
        // Only known option names are options, so that a file path such as
        // /tmp/out.reg stays an argument.
        if (!isKnownOption(name)) {
            // Example: '/x' is rejected, while '/tmp/out.reg' has a slash in its name and becomes
            // a positional word, as does a lone '/' because it is too short to be an option.
            if (!name.empty() && name.find('/') == std::string::npos)
                return false; // looks like an option we do not know
            options.positional.push_back(arg);
            continue;
        }
        // A known option the command does not take, such as /s for add, makes the whole line a
        // usage error.
        if (!isAllowed(name))
            return false;
        auto takeArgument = [&](std::optional<std::string>& target) {
            // Giving an option twice, or giving one last with no word after it, fails, so '/d a /d
            // b' and a trailing '/t' both lead to usage.
            if (target || i + 1 >= args.size())
                return false;
            // The next word is taken even if it looks like an option, so '/d /f' sets the data to
            // '/f'.
            target = args[++i];
            return true;
        };
        if (name == "v" || name == "ve") {
            // /v and /ve both fill valueName, so any pair of them is rejected.
            if (options.valueName)
                return false;
            if (name == "ve")
                options.valueName = std::string();
            else if (!takeArgument(options.valueName))
                return false;
        } else if (name == "t") {
            if (!takeArgument(options.type))
                return false;
        } else if (name == "d") {
            if (!takeArgument(options.data))
                return false;
        } else if (name == "s") {
            options.recurse = true;
        } else if (name == "f") {
            options.force = true;
        } else if (name == "y") {
            options.overwriteFile = true;
        }
    }
    return true;
}

int RegTool::run(const std::vector<std::string>& args)
{
    // Any exception, such as a failed allocation, becomes the out-of-memory message with exit code
    // 1.
    try {
        if (args.empty())
            return usage();
        const std::string command = lower(args[0]);
        Options options;
        std::string_view allowed;
        // Every command takes the key as its first positional word; export also takes the file.
        std::size_t positionals = 1;
        if (command == "query") {
            allowed = "v ve s";
        } else if (command == "add") {
            allowed = "v ve t d f";
        } else if (command == "delete") {
            allowed = "v ve f";
        } else if (command == "export") {
            allowed = "y";
            positionals = 2;
        } else {
            return usage();
        }
        // Wrong option use and a wrong count of positional words both give usage and exit code 2.
        if (!parseOptions(args, allowed, options) || options.positional.size() != positionals)
            return usage();
        const auto key = parseKey(options.positional[0]);
        if (!key)
            return fail("Invalid key name '" + options.positional[0] +
                        "': it must begin with HKCU, HKEY_CURRENT_USER, HKLM or HKEY_LOCAL_MACHINE.");
        if (command == "query")
            return query(*key, options);
        if (command == "add")
            return add(*key, options);
        if (command == "delete")
            return remove(*key, options);
        // Only export is left after the checks above.
        return exportKey(*key, options.positional[1], options);
    } catch (...) {
        return fail("Not enough memory.");
    }
}

void RegTool::printValue(std::ostream& out, const std::string& name, std::uint32_t type,
                         const std::vector<std::uint8_t>& data)
{
    out << "    " << (name.empty() ? "(Default)" : name) << "    " << ValueText::typeName(type) << "    "
        << ValueText::display(type, data) << "\n";
}

LONG RegTool::printKey(const RegistryKey& key, const std::string& display, bool recurse, std::ostream& out)
{
    // Prints the heading, the values, a blank line, then the subkeys. Without recurse only each
    // child's full name is printed; with it, each child is listed in full, depth first. The first
    // failing enumeration or open stops the walk and its status is returned.
    out << display << "\n";
    for (std::size_t i = 0;; ++i) {
        std::string name;
        std::uint32_t type = REG_NONE;
        std::vector<std::uint8_t> data;
        const LONG rc = key.enumValue(i, &name, &type, &data);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            return rc;
        printValue(out, name, type, data);
    }
    out << "\n";
    for (std::size_t i = 0;; ++i) {
        std::string name;
        const LONG rc = key.enumKey(i, &name);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            return rc;
        const std::string childDisplay = display + "\\" + name;
        if (!recurse) {
            out << childDisplay << "\n";
            continue;
        }
        RegistryKey child;
        if (const LONG open = key.openSubKey(name, Access::Read, child); open != ERROR_SUCCESS)
            return open;
        if (const LONG printed = printKey(child, childDisplay, recurse, out); printed != ERROR_SUCCESS)
            return printed;
    }
    return ERROR_SUCCESS;
}

int RegTool::query(const KeyName& name, const Options& options)
{
    RegistryKey key;
    // A key that cannot be opened is reported before anything is printed.
    if (const LONG rc = RegistryKey::open(name.hive, name.path, Access::Read, key); rc != ERROR_SUCCESS)
        return fail(rc, name);
    // The whole answer is read before any of it is printed, so that a read
    // that fails halfway prints only the error.
    std::ostringstream text;
    if (options.valueName) {
        std::uint32_t type = REG_NONE;
        std::vector<std::uint8_t> data;
        if (const LONG rc = key.queryValue(*options.valueName, &type, &data); rc != ERROR_SUCCESS)
            return fail(rc, name);
        text << name.display << "\n";
        // The line shows the name as it is stored, so asking for '/v path' prints 'Path' if that
        // is how it was written.
        printValue(text, storedName(key, *options.valueName), type, data);
    } else if (const LONG rc = printKey(key, name.display, options.recurse, text); rc != ERROR_SUCCESS) {
        return fail(rc, name);
    }
    m_out << text.str();
    return 0;
}

int RegTool::add(const KeyName& name, const Options& options)
{
    // /t or /d with no value name would have nothing to set, so this is a usage error. Giving
    // neither just creates the key.
    if (!options.valueName && (options.type || options.data))
        return usage();
    std::uint32_t type = REG_SZ;
    if (options.type) {
        const auto parsed = ValueText::parseTypeName(*options.type);
        if (!parsed)
            return usage();
        type = *parsed;
    }
    // The data is parsed before the key is created, so bad data leaves the registry unchanged.
    std::vector<std::uint8_t> bytes;
    if (options.valueName) {
        std::string error;
        // Without /d a DWORD defaults to 0 and a string to empty, since the DWORD parser rejects
        // empty text.
        const std::string defaultData = type == REG_DWORD ? "0" : "";
        const auto parsed = ValueText::parse(type, options.data.value_or(defaultData), error);
        if (!parsed)
            return fail(error);
        bytes = *parsed;
    }

    RegistryKey key;
    if (const LONG rc = RegistryKey::create(name.hive, name.path, Access::Write, key); rc != ERROR_SUCCESS)
        return fail(rc, name);
    if (options.valueName) {
        const std::string& valueName = *options.valueName;
        // Without /f the value is added only when it is not there, in the
        // same transaction as the check: a value another process adds
        // meanwhile is never replaced unasked.
        LONG rc = key.setValue(valueName, type, bytes, options.force ? Existing::Replace : Existing::Keep);
        // Only a clash with an existing value prompts. A no, or prompting turned off, fails with
        // exit code 1 and leaves the value as it was; a yes writes it again without
        // Existing::Keep.
        if (rc == ERROR_ALREADY_EXISTS) {
            const std::string shown = valueName.empty() ? "(Default)" : valueName;
            if (!confirm("Value " + shown + " exists, overwrite"))
                return fail("The value " + shown + " exists; use /f to overwrite it.");
            rc = key.setValue(valueName, type, bytes);
        }
        if (rc != ERROR_SUCCESS)
            return fail(rc, name);
    }
    m_out << "The operation completed successfully.\n";
    return 0;
}

int RegTool::remove(const KeyName& name, const Options& options)
{
    // Without a value name the key itself is deleted, and an empty path would mean the hive root.
    if (!options.valueName && name.path.empty())
        return fail("A hive root cannot be deleted.");
    // The confirmation comes before any key is opened, so declining touches nothing.
    if (!options.force) {
        const std::string what =
            options.valueName
                ? "the registry value " + (options.valueName->empty() ? "(Default)" : *options.valueName)
                : "the registry key " + name.display;
        if (!confirm("Permanently delete " + what))
            return fail("Deleting " + what + " needs /f.");
    }
    RegistryKey key;
    if (options.valueName) {
        if (const LONG rc = RegistryKey::open(name.hive, name.path, Access::Write, key); rc != ERROR_SUCCESS)
            return fail(rc, name);
        if (const LONG rc = key.deleteValue(*options.valueName); rc != ERROR_SUCCESS)
            return fail(rc, name);
    } else {
        // For a key, the hive root is opened and deleteTree is given the full path below it.
        if (const LONG rc = RegistryKey::open(name.hive, {}, Access::Write, key); rc != ERROR_SUCCESS)
            return fail(rc, name);
        if (const LONG rc = key.deleteTree(name.path); rc != ERROR_SUCCESS)
            return fail(rc, name);
    }
    m_out << "The operation completed successfully.\n";
    return 0;
}

LONG RegTool::writeExport(const RegistryKey& key, const std::string& display, std::string& text)
{
    // Each section starts with a blank line, then the bracketed full name, one exportLine per
    // value, then each subkey recursively, depth first. The first failing enumeration or open
    // returns its status with text only partly built, and exportKey then discards that text.
    text += "\n[" + display + "]\n";
    for (std::size_t i = 0;; ++i) {
        std::string name;
        std::uint32_t type = REG_NONE;
        std::vector<std::uint8_t> data;
        const LONG rc = key.enumValue(i, &name, &type, &data);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            return rc;
        text += ValueText::exportLine(name, type, data) + "\n";
    }
    for (std::size_t i = 0;; ++i) {
        std::string name;
        const LONG rc = key.enumKey(i, &name);
        if (rc == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS)
            return rc;
        RegistryKey child;
        if (const LONG open = key.openSubKey(name, Access::Read, child); open != ERROR_SUCCESS)
            return open;
        if (const LONG written = writeExport(child, display + "\\" + name, text); written != ERROR_SUCCESS)
            return written;
    }
}

int RegTool::exportKey(const KeyName& name, const std::string& file, const Options& options)
{
    RegistryKey key;
    if (const LONG rc = RegistryKey::open(name.hive, name.path, Access::Read, key); rc != ERROR_SUCCESS)
        return fail(rc, name);
    std::string text = "# qzplatform registry export 1\n";
    // The whole export is built before the target file is looked at, so a read failure leaves the
    // file alone.
    if (const LONG rc = writeExport(key, name.display, text); rc != ERROR_SUCCESS)
        return fail(rc, name);

    // Only a regular file is replaced: a device, pipe or folder keeps what
    // it is, and a symbolic link is not followed to whatever it names.
    struct stat st {};
    // lstat reports a link itself, which notARegularFile then refuses.
    const bool exists = ::lstat(file.c_str(), &st) == 0;
    if (exists) {
        if (const std::string why = notARegularFile(st.st_mode); !why.empty())
            return fail("Cannot write " + file + ": " + why + "; an export goes to a regular file.");
        // /y skips the prompt. Otherwise a no, or prompting turned off, leaves the file untouched.
        if (!options.overwriteFile && !confirm("File " + file + " exists, overwrite"))
            return fail("The file " + file + " exists; use /y to overwrite it.");
    }
    // An existing file keeps its permission bits; the 07777 mask drops the file-type bits. A new
    // file gets 0666 less the umask.
    const mode_t mode = exists ? st.st_mode & 07777 : newFileMode();
    if (const std::string error = writeFileAtomically(file, text, mode); !error.empty())
        return fail("Cannot write " + file + ": " + error + ".");
    m_out << "The operation completed successfully.\n";
    return 0;
}
