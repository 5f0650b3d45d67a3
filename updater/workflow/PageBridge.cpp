// Page bridge: page titles and clicks, timers, transport reports and the script calls into the shown page.
#include <cstdio>
#include <cstring>

#include "ConfigFile.h"
#include "HttpClient.h"
#include "UpdateController.h"

namespace {

// Quotes text as a JavaScript string literal between single quotes. Quotes,
// backslashes, control characters and the two Unicode line separators are
// escaped, and "</" is broken up, so no text can end the literal early.
std::string QuoteScriptText(const std::string& text)
{
    std::string out = "'";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '/':
            out += (i > 0 && text[i - 1] == '<') ? "\\/" : "/";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // U+2028 / U+2029 end a line in older script engines.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += "'";
    return out;
}

} // namespace

std::string CUpdateController::ScriptCall(const std::string& name, const std::string& first, const std::string& second)
{
    return name + "(" + QuoteScriptText(first) + "," + QuoteScriptText(second) + ")";
}

bool CUpdateController::DownloadsByItself(const std::string& autoset)
{
    return autoset == "0" || autoset == "1";
}

std::string CUpdateController::Autoset() const
{
    std::string value;
    if (m_pLocal)
        m_pLocal->GetAutoset(value);
    return value;
}

void CUpdateController::SaveLocal()
{
    if (m_pLocal)
        m_pLocal->Save(m_strLocalPath);
}

void CUpdateController::Show()
{
    m_bShown = true;
    m_host.ShowWindow();
}

void CUpdateController::ShowMiniWindow()
{
    // The loading page's title normally shows the window in mini mode, but an answer that
    // is quicker than its fade-in replaces the page before that title is ever set.
    if (m_bMini && !m_bShown)
        Show();
}

void CUpdateController::EndRun()
{
    if (m_bEnded)
        return;
    m_bEnded = true;
    // Nothing queued or posted later reaches this controller.
    if (m_pPort)
        m_pPort->Close();
    m_host.EndDialog();
}

void CUpdateController::OnTitleChange(const std::string& title)
{
    if (m_bEnded)
        return;
    if (title == "newver") {
        // The offer page's document is there now: the package kind reaches the pages
        // before the progress page needs it.
        if (m_bTypePending)
            m_bTypePending = !ApplyPackageType();
        // Once the offered package is here, the offer page waits for the user
        // instead of fetching the same package again.
        if (DownloadsByItself(Autoset()) && !m_bPackageReady) {
            ShowMiniWindow();
            m_host.NavigateTo("home.html#/download");
        } else {
            Show();
        }
    } else if (title == "download") {
        ShowMiniWindow();
        StartPackageDownload();
    } else if (title == "info") {
        ShowMiniWindow();
        if (!m_strLastText.empty())
            m_host.CallScript(ScriptCall("showInfo", "error", m_strLastText));
    } else if (title == "loading") {
        Show();
    }
}

std::string CUpdateController::DetailAddress() const
{
    const std::string address = m_pConfig ? m_pConfig->GetUrlDetail() : std::string();
    // Only a web address is ever shown or opened: anything else handed to the system's
    // opener could start a program.
    return HttpClient::IsWebAddress(address) ? address : std::string();
}

void CUpdateController::OnPageClick(const std::string& id)
{
    if (m_bEnded)
        return;
    static const char* const kAutosetIds[][2] = {
        {"radio_auto", "0"}, {"radio_autodownload", "1"}, {"radio_notifyme", "2"}, {"radio_manual", "3"}};

    if (id == "btn_setting_next" || id == "btn_info_close" || id == "progress_btn_finish") {
        EndRun();
    } else if (id == "newver_btn_update") {
        m_host.NavigateTo("home.html#/download");
    } else if (id == "newver_link_detail") {
        const std::string address = DetailAddress();
        if (!address.empty())
            m_host.OpenBrowser(address);
    } else if (id == "newver_link_ignore") {
        if (m_pLocal)
            m_pLocal->SetCkset("0");
        SaveLocal();
        EndRun();
    } else {
        for (const auto& entry : kAutosetIds) {
            if (id == entry[0]) {
                if (m_pLocal)
                    m_pLocal->SetAutoset(entry[1]);
                SaveLocal();
                break;
            }
        }
    }
}

void CUpdateController::OnTimer(unsigned timerId)
{
    if (m_bEnded)
        return;
    if (timerId == TIMER_CHECK) {
        RunTimedCheck();
        return;
    }
    if (timerId != TIMER_UNPACK && timerId != TIMER_INSTALL)
        return;
    // Estimated progress while the worker runs: 10, 20, ... 80, then the worker's
    // own report brings the final 100.
    if (m_nProgress < 80) {
        m_nProgress += 10;
        ShowProgress(timerId == TIMER_UNPACK ? "unpress" : "install", m_nProgress);
    } else {
        StopTimer();
    }
}

void CUpdateController::ForwardTransportEvent(CEventPort& port, unsigned kind, const char* text)
{
    switch (kind) {
    case UPDATE_PROGRESS: {
        int percent = 0;
        if (text)
            std::memcpy(&percent, text, sizeof percent);
        port.Post(UPDATE_PROGRESS, percent, std::string());
        break;
    }
    case UPDATE_ANSWER:
        port.Post(UPDATE_ANSWER, 0, text ? std::string(text) : std::string());
        break;
    case UPDATE_DOWNLOADED:
        port.Post(UPDATE_DOWNLOADED, 100, std::string());
        break;
    case UPDATE_FAILED:
        port.Post(UPDATE_FAILED, 0, text ? std::string(text) : std::string());
        break;
    default:
        break;
    }
}

void CUpdateController::OnTransportEvent(unsigned kind, const char* text)
{
    if (m_pPort)
        ForwardTransportEvent(*m_pPort, kind, text);
}

void CUpdateController::HandleReport(unsigned kind, int progress, const std::string& text)
{
    if (m_bEnded)
        return;
    switch (kind) {
    case UPDATE_PROGRESS:
    case UPDATE_DOWNLOADED:
    case UPDATE_UNPACKED:
    case UPDATE_INSTALLED:
        m_nProgress = progress;
        break;
    case UPDATE_ANSWER:
    case UPDATE_FAILED:
        m_strLastText = text;
        break;
    default:
        break;
    }
    OnUpdateEvent(kind);
}

bool CUpdateController::ShowProgress(const char* phase, int value)
{
    return m_host.CallScript(ScriptCall("changeDownProcress", phase, std::to_string(value)));
}

void CUpdateController::StartTimer(unsigned timerId)
{
    unsigned period = 1000;
    if (timerId == TIMER_CHECK) {
        period = 120000;
        if (m_bMini) {
            period = 2000;
        } else if (m_pConfig && m_pConfig->GetMot() == "1") {
            period = 2000;
        }
    } else if (timerId == TIMER_UNPACK) {
        period = 200;
    } else if (timerId == TIMER_INSTALL) {
        period = 1000;
    }
    m_nTimerId = m_host.SetTimer(timerId, period);
}

void CUpdateController::StopTimer()
{
    if (m_nTimerId == 0)
        return;
    m_host.KillTimer(m_nTimerId);
    m_nTimerId = 0;
}
