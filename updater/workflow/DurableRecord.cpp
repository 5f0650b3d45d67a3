// The user's durable record: its text form, and reading and writing it in a folder private to the user.
#include "DurableRecord.h"

#include "FileAttributes.h"
#include "FileIO.h"
#include "FileSystem.h"
#include "FileUtils.h"
#include "Folder.h"
#include "TempDir.h"

namespace {

const std::size_t kValueLimit = 255;

// Opens the updater's folder in the user's state folder, making it when missing. private
// tells whether the folder is the user's alone (a record in one that is not could have
// been written by anybody).
bool OpenRecordFolder(FolderHandle& folder, bool& isPrivate, std::string& why)
{
    FolderHandle base;
    const std::string basePath = GetStateBaseFolder();
    if (basePath.empty() || !base.Open(basePath)) {
        why = "the user has no state folder";
        return false;
    }
    if (!base.MakeFolderAt(kStateFolderName, 0700) || !folder.OpenChild(base, kStateFolderName)) {
        why = "the folder " + basePath + kStateFolderName + " cannot be made or is a link";
        return false;
    }
    isPrivate = folder.IsPrivate();
    if (!isPrivate)
        why = "the folder " + folder.Path() + " is not private to the user";
    return true;
}

} // namespace

std::string FormatRecord(const DurableRecord& record)
{
    std::string text;
    if (!record.installed.empty())
        text += "installed=" + record.installed + "\n";
    if (record.confirmed > 0)
        text += "confirmed=" + std::to_string(record.confirmed) + "\n";
    if (record.staleShown > 0)
        text += "stale-shown=" + std::to_string(record.staleShown) + "\n";
    return text;
}

bool ParseRecord(const std::string& text, DurableRecord& record)
{
    DurableRecord parsed;
    bool seen[3] = {false, false, false};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            return false;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (!IsPlainText(value) || value.size() > kValueLimit)
            return false;
        // Times are plain decimal numbers of seconds, at most 18 digits (they fit).
        std::uint64_t seconds = 0;
        const bool time = value.size() <= 18 && ParsePlainDecimal(value, seconds);
        int field;
        if (key == "installed") {
            field = 0;
            parsed.installed = value;
        } else if (key == "confirmed" && time) {
            field = 1;
            parsed.confirmed = static_cast<std::int64_t>(seconds);
        } else if (key == "stale-shown" && time) {
            field = 2;
            parsed.staleShown = static_cast<std::int64_t>(seconds);
        } else {
            return false;
        }
        if (seen[field])
            return false;
        seen[field] = true;
    }
    record = parsed;
    return true;
}

DurableRecord LoadDurableRecord(std::string& why)
{
    why.clear();
    DurableRecord record;
    FolderHandle folder;
    bool isPrivate = false;
    if (!OpenRecordFolder(folder, isPrivate, why) || !isPrivate)
        return record;
    const std::string path = folder.Path() + "/" + kRecordFileName;
    std::string text;
    if (!ReadPrivateFile(path, kRecordLimit, text)) {
        if (GetPathKind(path) != PathKind::Missing)
            why = "the record " + path + " is not a private file of the user's";
        return record;  // none yet, or none to trust
    }
    if (!ParseRecord(text, record)) {
        why = "the record " + path + " does not parse";
        record = DurableRecord();
    }
    return record;
}

bool SaveDurableRecord(const DurableRecord& record)
{
    FolderHandle folder;
    bool isPrivate = false;
    std::string why;
    if (!OpenRecordFolder(folder, isPrivate, why))
        return false;
    // A folder of the user's own that others may write to is closed to them; the record in
    // it is replaced whole below.
    if (!isPrivate && !(folder.SetMode(0700) && folder.IsPrivate()))
        return false;
    const std::string fresh = std::string(kRecordFileName) + ".new";
    const std::string text = FormatRecord(record);
    OutputFile out;
    RemoveFile(folder.Path() + "/" + fresh);
    if (!out.CreateAt(folder, fresh, 0600) || !out.Write(text.data(), text.size()) || !out.Close())
        return false;
    return RenameReplacing(folder.Path() + "/" + fresh, folder.Path() + "/" + kRecordFileName);
}
