// Functions posted to the UI thread from any thread, run there in posting order; dropped once the queue is closed.
#include "UiQueue.h"

void CUiQueue::Post(std::function<void()> fn)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bOpen)
        return;
    m_pending.push_back(std::move(fn));
    if (m_bScheduled)
        return;
    m_bScheduled = Wake();
}

void CUiQueue::RunPending()
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bScheduled = false;
        if (!m_bOpen)
            return;
        batch.swap(m_pending);
    }
    while (!batch.empty()) {
        if (!IsOpen())
            return;  // a function of this batch ended the window
        auto fn = std::move(batch.front());
        batch.pop_front();
        fn();
    }
}

void CUiQueue::Resume()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bOpen || m_bScheduled || m_pending.empty())
        return;
    m_bScheduled = Wake();
}

void CUiQueue::Close()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bOpen = false;
        dropped.swap(m_pending);
    }
    // The dropped functions (and what they hold) go outside the lock.
}

bool CUiQueue::IsOpen() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bOpen;
}
