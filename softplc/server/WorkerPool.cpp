#include "softplc/server/WorkerPool.h"

#include <algorithm>

namespace softplc::server {

WorkerPool::WorkerPool(int count)
{
    m_workers.resize(static_cast<std::size_t>(std::max(count, 1)));
    int n = 0;
    for (Worker& w : m_workers) {
        w.thread = std::make_unique<QThread>();
        // The name shows in top -H and in debuggers.
        w.thread->setObjectName(QStringLiteral("softplcd-%1").arg(++n));
        w.context = std::make_unique<QObject>();
        w.context->moveToThread(w.thread.get());
        w.thread->start();
    }
}

WorkerPool::~WorkerPool()
{
    for (Worker& w : m_workers)
        w.thread->quit();
    // Objects of a thread that has ended may go from any thread.
    for (Worker& w : m_workers) {
        w.thread->wait();
        w.context.reset();
    }
}

void WorkerPool::runAndWait(int worker, const std::function<void()>& work) const
{
    QObject* context = m_workers.at(worker).context.get();
    Q_ASSERT(context->thread() != QThread::currentThread());
    QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
}

} // namespace softplc::server
