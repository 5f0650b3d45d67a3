// The check's answer judged against the publisher's signed release statement: up to date, frozen, an offer older than the latest, or current.
#include <ctime>

#include "ConfigFile.h"
#include "DurableRecord.h"
#include "Environment.h"
#include "HttpClient.h"
#include "ReleaseStatement.h"
#include "UpdateController.h"
#include "VersionOrder.h"

// What the statement check found, filled on its worker before UPDATE_STATEMENT is posted.
struct StatementResult {
    StatementVerdict verdict = StatementVerdict::Unreadable;
    ReleaseStatement statement;
    std::string why;  // for the debug channel when the statement is not believed
};

namespace {

// A background run shows that it cannot confirm being current once nothing has confirmed
// it for this long, and then at most once in the second span.
constexpr std::int64_t kUnconfirmedBeforeShown = 14 * 24 * 3600;
constexpr std::int64_t kShownAtMostEvery = 24 * 3600;

struct StatementJob {
    std::shared_ptr<CEventPort> port;
    std::string address;
    std::vector<std::string> keyLines;
    std::string branch;
    HttpClient::Fetcher fetch;
    std::shared_ptr<StatementResult> result;
};

void StatementThread(StatementJob job)
{
    StatementResult& r = *job.result;
    const std::vector<PublisherKey> keys = ParsePublisherKeys(job.keyLines);
    std::string text, signature;
    if (!job.fetch || !job.fetch(job.address, kStatementLimit, text) ||
        !job.fetch(job.address + ".minisig", kStatementLimit, signature)) {
        r.verdict = StatementVerdict::Unreadable;
        r.why = "the statement or its signature could not be fetched from " + job.address;
    } else {
        r.verdict = CheckStatement(text, signature, keys, job.branch, std::time(nullptr), r.statement);
        r.why = std::string("the statement at ") + job.address + " is " + StatementVerdictName(r.verdict);
    }
    job.port->Post(UPDATE_STATEMENT, 0, std::string());
}

} // namespace

bool CUpdateController::StartStatementCheck()
{
    m_pStatement.reset();
    if (!m_pConfig || m_pConfig->GetPublicKeys().empty() || m_pConfig->GetStatement().empty())
        return false;
    auto result = std::make_shared<StatementResult>();
    m_pStatement = result;
    const std::string address = m_pConfig->GetStatement();
    // The statement travels like everything else of an https run.
    if ((HttpsOnly() && !HttpClient::IsSecureAddress(address)) || !HttpClient::IsWebAddress(address)) {
        result->why = "the statement address " + address + " is not an https address like the service's";
        DecideOnAnswer();
        return true;
    }
    StatementJob job;
    job.port = m_pPort;
    job.address = address;
    job.keyLines = m_pConfig->GetPublicKeys();
    if (m_pLocal)
        m_pLocal->GetBranch(job.branch);
    if (m_pTransport)
        job.fetch = m_pTransport->MakeFetcher();
    job.result = result;
    if (!StartDetached([job = std::move(job)] { StatementThread(job); })) {
        result->why = "no thread for the statement check";
        DecideOnAnswer();
    }
    return true;
}

void CUpdateController::DecideOnAnswer()
{
    const ReleaseStatement* statement = nullptr;
    if (m_pStatement) {
        if (m_pStatement->verdict == StatementVerdict::Good)
            statement = &m_pStatement->statement;
        else
            DebugOutput("release statement not believed: " + m_pStatement->why);
    }
    const std::string installed = InstalledFloor();
    if (!m_bOffer) {
        if (!m_pStatement) {
            m_strLastText = "uptodate";
            ShowInfoOrEnd();
        } else if (!statement) {
            ShowStale();
        } else if (CompareVersions(statement->latest, installed) > 0) {
            const std::string note = "freeze detected: the service offers nothing while the publisher's latest is " +
                                     statement->latest + " and " + installed + " is installed";
            DebugOutput(note);
            m_host.Note(note);
            ShowStale();
        } else {
            ConfirmCurrent();
            m_strLastText = "uptodate";
            ShowInfoOrEnd();
        }
        return;
    }
    if (statement) {
        const std::string version = Answer("Version");
        if (CompareVersions(version, statement->latest) < 0) {
            // An older release than every client must be offered: refused before anything of it is fetched.
            DebugOutput("offer refused: version " + version + " is older than the publisher's latest " +
                        statement->latest);
            m_strLastText = "verify";
            ShowInfoOrEnd();
            return;
        }
        ConfirmCurrent();
    }
    OfferPackage();
}

void CUpdateController::ConfirmCurrent()
{
    m_record.confirmed = static_cast<std::int64_t>(std::time(nullptr));
    if (!SaveDurableRecord(m_record))
        DebugOutput("the durable record could not be written");
}

void CUpdateController::ShowStale()
{
    m_strLastText = "stale";
    if (!RunIsHidden()) {
        m_host.NavigateTo("home.html#/info");
        return;
    }
    // Nobody sees a background run: it ends quietly, unless nothing has confirmed this client
    // for long; then it shows why, at most once a day.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    if (now - m_record.confirmed > kUnconfirmedBeforeShown && now - m_record.staleShown >= kShownAtMostEvery) {
        m_record.staleShown = now;
        if (!SaveDurableRecord(m_record))
            DebugOutput("the durable record could not be written");
        Show();
        m_host.NavigateTo("home.html#/info");
        return;
    }
    EndRun();
}
