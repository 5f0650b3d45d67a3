// UTC times as "YYYY-MM-DDTHH:MM:SSZ": the one reader and writer of the updater and the bundled service.
#pragma once

#include <cstdint>
#include <string>

// "YYYY-MM-DDTHH:MM:SSZ" <-> seconds since 1970-01-01 UTC (proleptic Gregorian calendar,
// no leap seconds). The reader takes exactly that form with a real date and time.
bool ParseUtcTime(const std::string& text, std::int64_t& seconds);
std::string FormatUtcTime(std::int64_t seconds);
