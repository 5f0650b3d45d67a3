// The publisher's signed release statement: the newest release every client of a branch must be offered, valid until a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PackageSignature.h"
#include "UtcTime.h"

// Largest statement and statement signature read.
constexpr std::size_t kStatementLimit = 4096;

struct ReleaseStatement {
    std::string branch;         // the branch it speaks for
    std::string latest;         // the newest release every client of that branch must be offered
    std::int64_t expires = 0;   // seconds since 1970-01-01 UTC after which it says nothing
};

// Reads a statement's text: exactly the lines "branch:BRANCH", "latest:VERSION" and
// "expires:YYYY-MM-DDTHH:MM:SSZ" (UTC), in this order, LF line ends (one final LF optional),
// values non-empty and free of control characters. False for anything else.
bool ParseStatement(const std::string& text, ReleaseStatement& statement);
// The statement's text as the publisher writes it.
std::string FormatStatement(const ReleaseStatement& statement);

// Why a statement cannot be believed.
enum class StatementVerdict {
    Good,
    Unreadable,      // the text or its signature file does not parse
    BadSignature,    // not signed (text and comment) by a configured key
    NotAStatement,   // the trusted comment is not "statement:BRANCH" (a package signature, say)
    OtherBranch,     // it speaks for another branch than the client's
    Expired,         // its time has passed by the computer's clock
};
const char* StatementVerdictName(StatementVerdict verdict);

// Checks a statement text and its signature file against the configured keys, the client's
// branch and the time now (seconds since 1970, UTC). Good fills statement.
StatementVerdict CheckStatement(const std::string& text, const std::string& signatureText,
                                const std::vector<PublisherKey>& keys, const std::string& branch, std::int64_t now,
                                ReleaseStatement& statement);
