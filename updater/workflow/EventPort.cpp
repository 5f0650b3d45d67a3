// Report delivery from worker threads to the UI thread, dropped once the window has ended.
#include "UpdateController.h"

CEventPort::CEventPort(IPageHost& host, Handler handler) : m_pHost(&host), m_handler(std::move(handler)) {}

void CEventPort::Post(unsigned kind, int progress, std::string text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bOpen)
        return;
    std::weak_ptr<CEventPort> weak = weak_from_this();
    m_pHost->PostToUi([weak, kind, progress, text = std::move(text)] {
        if (auto port = weak.lock())
            port->Deliver(kind, progress, text);
    });
}

void CEventPort::Deliver(unsigned kind, int progress, const std::string& text)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_bOpen)
            return;
        handler = m_handler;
    }
    handler(kind, progress, text);
}

void CEventPort::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bOpen = false;
    m_handler = nullptr;
}

bool CEventPort::IsOpen() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bOpen;
}
