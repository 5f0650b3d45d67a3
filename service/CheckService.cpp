// The check answer from the catalogue in effect, catalogue reloads and the request-log escape.
#include "CheckService.h"

#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

std::string PrintDocument(tinyxml2::XMLDocument& doc)
{
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return printer.CStr();
}

tinyxml2::XMLElement* NewAnswer(tinyxml2::XMLDocument& doc)
{
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    tinyxml2::XMLElement* root = doc.NewElement("UpdateInfo");
    doc.InsertEndChild(root);
    return root;
}

// The answer offering a release; packages is the address the client appends "/" + file to,
// site the text of the informational URL element.
std::string OfferAnswer(const Release& r, const std::string& site, const std::string& packages)
{
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* root = NewAnswer(doc);
    root->InsertNewChildElement("Description")->SetText(r.description.c_str());
    root->InsertNewChildElement("URL")->SetText((site + "/").c_str());
    tinyxml2::XMLElement* file = root->InsertNewChildElement("UpdateFile");
    file->SetAttribute("Filename", r.file.c_str());
    file->SetAttribute("Description", r.description.c_str());
    file->SetAttribute("Size", r.size.c_str());
    file->SetAttribute("OperatingSystem", r.os.c_str());
    file->SetAttribute("Version", r.version.c_str());
    file->SetAttribute("MD5", r.md5.c_str());
    file->SetAttribute("URL", packages.c_str());
    file->SetAttribute("kitty", r.kitty.c_str());
    return PrintDocument(doc);
}

std::string NoOfferAnswer(const std::string& reason)
{
    tinyxml2::XMLDocument doc;
    NewAnswer(doc)->InsertNewChildElement("ErrMsg")->SetText(reason.c_str());
    return PrintDocument(doc);
}

} // namespace

const std::string CheckService::kUpToDate = NoOfferAnswer("The client is up to date");
const std::string CheckService::kNotAClientInfo = "the body is not a clientinfo document\n";

std::string Edition::Summary() const
{
    std::string text;
    for (const Release* r : newestFirst) {
        if (!text.empty())
            text += ", ";
        text += r->version + " (" + r->file + ")";
        std::string notes;
        if (!r->branch.empty())
            notes += "branch " + r->branch;
        if (r->halted)
            notes += std::string(notes.empty() ? "" : ", ") + "halted";
        else if (r->rollout < 100 || r->rampDays > 0)
            notes += std::string(notes.empty() ? "" : ", ") + std::to_string(r->rollout) + " %" +
                     (r->rampDays > 0 ? " ramped to 100 % over " + std::to_string(r->rampDays) + " days" : "");
        if (!notes.empty())
            text += " [" + notes + "]";
    }
    return text.empty() ? "nothing" : text;
}

CheckService::CheckService(ServiceSettings settings, size_t loops) : m_settings(std::move(settings)), m_metrics(loops) {}

std::shared_ptr<const Edition> CheckService::LoadEdition(std::string& error)
{
    auto edition = std::make_shared<Edition>();
    if (!ReadCatalogue(m_settings.catalogue, edition->catalogue, error))
        return nullptr;
    for (Release& r : edition->catalogue.releases) {
        if (!CompleteRelease(m_settings.root, r, error, &m_digests)) {
            error = m_settings.catalogue + ":" + std::to_string(r.line) + ": " + error;
            return nullptr;
        }
        edition->answers.push_back(OfferAnswer(r, m_settings.site, m_settings.packages));
    }
    edition->index = std::make_unique<ReleaseIndex>(edition->catalogue.releases);
    for (const Release& r : edition->catalogue.releases)
        edition->newestFirst.push_back(&r);
    std::stable_sort(edition->newestFirst.begin(), edition->newestFirst.end(), [](const Release* a, const Release* b) {
        return a->branch != b->branch ? a->branch < b->branch : CompareVersions(a->version, b->version) > 0;
    });
    return edition;
}

// The packages are read (for new ones) outside the lock the checks and scrapes take.
bool CheckService::Load(std::string& error)
{
    std::lock_guard<std::mutex> loading(m_loading);
    auto edition = LoadEdition(error);
    if (!edition)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    m_edition = edition;
    m_generation.fetch_add(1);
    return true;
}

bool CheckService::Reload()
{
    std::string error;
    const bool loaded = Load(error);
    if (loaded)
        std::fprintf(stderr, "orvane-service: catalogue reloaded, offering %s\n", Current()->Summary().c_str());
    else
        std::fprintf(stderr, "orvane-service: catalogue not reloaded, still offering %s: %s\n",
                     Current()->Summary().c_str(), error.c_str());
    m_metrics.NoteReload(loaded);
    return loaded;
}

std::shared_ptr<const Edition> CheckService::Current() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_edition;
}

const Edition& CheckService::Loop::Current()
{
    const std::uint64_t generation = m_service.m_generation.load(std::memory_order_acquire);
    if (generation != m_generation) {
        m_edition = m_service.Current();
        m_generation = generation;
    }
    return *m_edition;
}

std::time_t CheckService::Now() const
{
    return m_settings.fixedClock ? m_settings.fixedClock : std::time(nullptr);
}

CheckService::Answer CheckService::Check(Loop& loop, const std::string& body)
{
    const auto started = std::chrono::steady_clock::now();
    const Edition& edition = loop.Current();
    ClientInfo client;
    Answer answer{200, &kUpToDate};
    CheckOutcome outcome = CheckOutcome::NothingNew;
    const Release* offered = nullptr;
    if (!ReadClientInfo(body, client)) {
        answer = Answer{400, &kNotAClientInfo};
        outcome = CheckOutcome::Refused;
    } else if ((offered = edition.index->Choose(client, Now()))) {
        answer.body = &edition.AnswerFor(*offered);
        outcome = CheckOutcome::Offered;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    Metrics::NoteCheck(loop.Shard(), outcome, outcome == CheckOutcome::Refused ? nullptr : &client, offered,
                       static_cast<std::uint64_t>(ns.count()));
    return answer;
}

std::string CheckService::MetricsText()
{
    auto edition = Current();
    return m_metrics.Text(edition->newestFirst, Now());
}

std::string EscapeForLog(const std::string& text)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '\\') {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}
