#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace softplc::server {

// Threads that serve sessions, each running its own event loop. Whatever is
// moved to a worker must be deleted there (runAndWait) before the pool ends.
class WorkerPool final {
public:
    // Starts `count` threads (at least one).
    explicit WorkerPool(int count);
    // Ends the event loops and waits for the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    [[nodiscard]] int size() const { return static_cast<int>(m_workers.size()); }
    [[nodiscard]] QThread* thread(int worker) const { return m_workers.at(worker).thread.get(); }
    // Runs `work` on the worker's thread and returns once it has run; not
    // from that thread itself.
    void runAndWait(int worker, const std::function<void()>& work) const;

private:
    struct Worker {
        std::unique_ptr<QThread> thread;
        // Lives on the thread, to run work there; deleted once it has ended.
        std::unique_ptr<QObject> context;
    };

    std::vector<Worker> m_workers;
};

} // namespace softplc::server
