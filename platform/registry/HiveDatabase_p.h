#pragma once

#include "platform/registry/HiveSession_p.h"
#include "platform/registry/Registry.h"

#include <sqlite3.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::registry::detail {

// One hive file and the connection to it. Shared by every key handle open on
// that file in this process; the connection closes with the last handle.
// A file that is not a registry hive, or is damaged anywhere (checked once
// per connection), is reported (ERROR_BADDB) and never written, a file
// without write permission is opened read-only, and a hive that does not
// exist yet is created (folders mode 0700) on the first write.
class HiveDatabase {
public:
    explicit HiveDatabase(std::string path);
    ~HiveDatabase();
    HiveDatabase(const HiveDatabase&) = delete;
    HiveDatabase& operator=(const HiveDatabase&) = delete;

    [[nodiscard]] static std::shared_ptr<HiveDatabase> forHive(Hive hive);

    [[nodiscard]] const std::string& filePath() const { return m_path; }

    // Runs the operation in one transaction (a write transaction takes the
    // hive's write lock at once) and commits only when it succeeds. A read of
    // a hive that does not exist yet gives ERROR_FILE_NOT_FOUND.
    [[nodiscard]] LONG transact(TransactionMode mode, const std::function<LONG(HiveSession&)>& operation);

private:
    [[nodiscard]] LONG connect(TransactionMode mode);
    [[nodiscard]] LONG checkSchema(TransactionMode mode);
    [[nodiscard]] LONG createHiveFile();
    [[nodiscard]] LONG createSchema();
    [[nodiscard]] LONG exec(const char* sql, TransactionMode mode);
    void disconnect();

    std::mutex m_mutex;
    std::string m_path;
    sqlite3* m_db = nullptr;
    bool m_readOnly = false;
    bool m_ready = false;
    pid_t m_pid;
};

} // namespace platform::registry::detail
