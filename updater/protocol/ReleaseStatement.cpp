// Reading and checking the signed release statement.
#include "ReleaseStatement.h"

#include "FileUtils.h"
#include "UtcTime.h"

bool ParseStatement(const std::string& text, ReleaseStatement& statement)
{
    if (text.size() > kStatementLimit)
        return false;
    static const char* const kNames[] = {"branch:", "latest:", "expires:"};
    std::string values[3];
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            if (i < 2)
                return false;
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        const std::string name = kNames[i];
        if (line.compare(0, name.size(), name) != 0)
            return false;
        values[i] = line.substr(name.size());
        if (!IsPlainText(values[i]))
            return false;
        start = end + 1;
    }
    // Nothing after the third line but its own line end.
    if (start < text.size())
        return false;
    ReleaseStatement parsed;
    parsed.branch = values[0];
    parsed.latest = values[1];
    if (!ParseUtcTime(values[2], parsed.expires))
        return false;
    statement = parsed;
    return true;
}

std::string FormatStatement(const ReleaseStatement& statement)
{
    return "branch:" + statement.branch + "\nlatest:" + statement.latest + "\nexpires:" +
           FormatUtcTime(statement.expires) + "\n";
}

const char* StatementVerdictName(StatementVerdict verdict)
{
    switch (verdict) {
    case StatementVerdict::Good: return "good";
    case StatementVerdict::Unreadable: return "unreadable";
    case StatementVerdict::BadSignature: return "not signed by a configured key";
    case StatementVerdict::NotAStatement: return "not signed as a statement";
    case StatementVerdict::OtherBranch: return "for another branch";
    case StatementVerdict::Expired: return "expired";
    }
    return "?";
}

StatementVerdict CheckStatement(const std::string& text, const std::string& signatureText,
                                const std::vector<PublisherKey>& keys, const std::string& branch, std::int64_t now,
                                ReleaseStatement& statement)
{
    PackageSignature signature;
    if (text.size() > kStatementLimit || !ParsePackageSignature(signatureText, signature))
        return StatementVerdict::Unreadable;
    CSignatureCheck check(signature);
    check.Update(text.data(), text.size());
    if (check.Finish(keys) != SignatureVerdict::Good)
        return StatementVerdict::BadSignature;
    // Signed as what it is: a package's signature is never taken for a statement's.
    ReleaseStatement parsed;
    if (!ParseStatement(text, parsed))
        return StatementVerdict::Unreadable;
    if (signature.trustedComment != "statement:" + parsed.branch)
        return StatementVerdict::NotAStatement;
    if (parsed.branch != branch)
        return StatementVerdict::OtherBranch;
    if (now >= parsed.expires)
        return StatementVerdict::Expired;
    statement = parsed;
    return StatementVerdict::Good;
}
