#pragma once

#include "service/Json.h"

#include <optional>
#include <string>

namespace vardeen {

// A day of the calendar.
struct CivilDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// A visit date as a nurse types it: ISO yyyy-mm-dd, m/d/yyyy (the form the results' own
// dates use) or d.m.yyyy, with blanks around it allowed; nothing when it is none of these
// or no real day.
std::optional<CivilDate> parseVisitDate(const std::string& text);

// The date of an Exif date and time ("yyyy:mm:dd hh:mm:ss"); nothing when it is not one.
std::optional<CivilDate> parseExifDateTime(const std::string& text);

// The date text the results and the trend request carry: "%m/%d/%Y", e.g. 03/07/2022.
std::string dateText(const CivilDate& date);

// Where the date a result is plotted at comes from.
enum class DateSource { VisitDate, PhotoDate, FolderDate };

struct ResultDate {
    // "%m/%d/%Y"; for a folder date, the result's `imgcreate` as it was stored.
    std::string text;
    DateSource source = DateSource::FolderDate;
};

// The date of a saved result: its Visit Date when one was typed in a recognisable form,
// else the photograph's own capture date (Exif DateTimeOriginal) when it has one, else
// `imgcreate`, the date of the photo's folder that the result has always carried.
ResultDate chooseResultDate(const std::string& visitDate, const std::string& captureDate,
                            const std::string& imgcreate);

// The same for what a result file holds: its patient record's "Visit Date", the capture
// date stored beside the result and the result metadata's "imgcreate" (a member that is
// missing or no text counts as empty).
ResultDate resultDateOf(const Json& patient, const std::string& captureDate, const Json& metadata);

// How the trend window names a source: "visit date", "photo date", "folder date".
std::string dateSourceText(DateSource source);

// The same with what it means, as a visit report words it.
std::string dateSourceDescription(DateSource source);

// Days since 1 January 1970 of a day of the (proleptic Gregorian) calendar.
int daysSinceEpoch(const CivilDate& date);

// Days since 1 January 1970 of a date text "%m/%d/%Y" (one or two digits for month and
// day, four for the year); none when the text is no real date.
std::optional<int> dayOfDateText(const std::string& text);

} // namespace vardeen
