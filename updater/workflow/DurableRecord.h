// The user's record that outlives the work folder: the highest version known to be installed, kept private to the user.
#pragma once

#include <cstdint>
#include <string>

// Name of the updater's folder inside the user's state folder, and of the record in it.
constexpr char kStateFolderName[] = "Orvane";
constexpr char kRecordFileName[] = "record";
// Largest record read; a real one holds a few short lines.
constexpr std::size_t kRecordLimit = 4096;

struct DurableRecord {
    // The highest version known to be installed (empty: none yet). It only ever rises:
    // an older release is not taken for newer because the work folder was emptied.
    std::string installed;
    // When a check was last confirmed by a valid release statement, and when a background
    // run last showed that it could not be (seconds since 1970, UTC; 0: never).
    std::int64_t confirmed = 0;
    std::int64_t staleShown = 0;
};

// The record's text: one "key=value" line per field that has a value.
std::string FormatRecord(const DurableRecord& record);
// Reads a record's text; false for anything that is not exactly that form (an unknown
// or repeated key, a value with control characters or over 255 bytes).
bool ParseRecord(const std::string& text, DurableRecord& record);

// Reads the record from the updater's folder in the user's state folder (made with
// access for the user alone when missing). A record that is missing comes back empty;
// so does one that is not private to the user (its folder or itself writable by others,
// or another user's) or does not parse, and then why says what was wrong.
DurableRecord LoadDurableRecord(std::string& why);
// Replaces the record as a whole (a new file renamed over the old one), in a folder
// private to the user; a folder that is the user's own but open to others is made
// private first. False when it cannot be written.
bool SaveDurableRecord(const DurableRecord& record);
