// ZIP archive reader and extractor used by both programs: list entries, write one entry to a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Results of the archive operations. Caller-level failures are positive; reader-level
// failures are negative and reach the caller only through OpenArchive.
enum ZipStatus : int32_t {
    ZipOk = 0,
    ZipFileError = 0x00000200,     // archive cannot be opened, or the target cannot be created
    ZipExtractError = 0x00000400,  // reading the entry data or writing the target failed part way
    ZipCorruptEntry = 0x00000700,  // local header unreadable or disagreeing with the central record
    ZipReadError = 0x00000800,     // the local extra field cannot be positioned or read
    ZipBadName = 0x00000900,       // name too long for the record, absolute, or climbing out
                                   // of its folder; or the target path too long
    ZipBadDirectory = 0x00000A00,  // the central directory cannot be read up to the entry
    ZipBadArgument = 0x00010000,   // no archive handle, or an index outside the archive
    ReaderIoError = -1,            // a read or seek failed, or no end record was found
    ReaderBadArchive = -103,       // a signature or consistency check failed
};

// Room for names and paths, terminator included.
constexpr int ZipMaxPath = 260;

// File attribute bits of an entry.
enum : uint32_t {
    ZipAttrReadOnly = 0x01,
    ZipAttrHidden = 0x02,
    ZipAttrSystem = 0x04,
    ZipAttrFolder = 0x10,
    ZipAttrArchive = 0x20,
    ZipAttrNormal = 0x80,
};

// One entry as the caller sees it. Times are 100-ns intervals since 1601-01-01 UTC.
struct ZipEntry {
    int32_t index;                 // the entry's number; for index -1 requests the entry count
    wchar_t name[ZipMaxPath];      // name as stored ("config/config.xml", folders end in "/")
    uint32_t attributes;           // ZipAttr* bits
    uint64_t accessTime;
    uint64_t creationTime;
    uint64_t modificationTime;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint32_t unixMode;             // permission bits recorded by a Unix archiver, 0 when none
};

struct ZipArchive;
class FolderHandle;
class InputFile;

// Opens the archive file and reads its end record. On success *archive is a new handle;
// on failure it is null and nothing stays open.
ZipStatus OpenArchive(const std::wstring& path, ZipArchive** archive);

// The same for the archive file name below the open folder (no link followed on the way).
ZipStatus OpenArchiveAt(const FolderHandle& folder, const std::wstring& name, ZipArchive** archive);

// The same for a file the caller has open already (and may have checked): the archive
// reads exactly that file and keeps it open until it is closed; on failure it is closed.
ZipStatus OpenArchiveFile(InputFile file, ZipArchive** archive);

// index -1: entry->index = entry count, everything else cleared. 0..count-1: that
// entry's record. The record is written only when the result is ZipOk.
ZipStatus GetEntry(ZipArchive* archive, int index, ZipEntry* entry);

// Writes entry index to the file target (a folder entry creates the folder below the
// current directory of OpenArchive's time instead). The file gets the entry's
// attributes as permission bits and its access and modification times.
ZipStatus ExtractEntry(ZipArchive* archive, int index, const std::wstring& target);

// Writes entry index as name below the open folder (a folder entry makes the folder),
// creating the folders it lies in; no link is followed on the way. name is relative
// and must not climb ("..") out of the folder. Attributes, bits and times as above.
ZipStatus ExtractEntryAt(ZipArchive* archive, int index, const FolderHandle& folder, const std::wstring& name);

// Writes entry index below the existing folder: to folder + the entry's name, making the
// missing folders of that name first (a folder entry, or a name ending in "/", makes the
// folder itself). "/" and "\\" both separate folders in a name. Nothing is made outside
// folder or through a symbolic link: a part of the name that exists as anything but a
// real folder fails with ZipFileError. A file or link already at the target is replaced.
// A file whose data fails (ZipExtractError) is removed again. Every path this call
// made, folders outermost first and then the file, is appended to made when given.
ZipStatus ExtractEntryBelow(ZipArchive* archive, int index, const std::wstring& folder,
                            std::vector<std::wstring>* made = nullptr);

// Closes the archive file and frees the handle.
ZipStatus CloseArchive(ZipArchive* archive);
