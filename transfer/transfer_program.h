// kivo-transfer: our transfer program, honouring the outside transfer
// program's contract with the door.
//
// Command line (letters in either case; other arguments are ignored):
//   /C<config>     the configuration file: its first 545-byte record
//                  (BimodemConfig, records/transfer_records.h) names the path list file
//                  at offset 41 and holds our own settings from offset 121
//   /B<bps>        the caller's speed, 0 for a local call
//   /L<port>       the port digit 1-4 (COM1-COM4)
//   /S<bytes>      the most bytes that may be sent
//   /T<minutes>    the minutes available
//   /<0x10><name>  the results file to write (default interfac.$$$)
//   /U@<list>      send the files named in the request list, one name or
//                  DOS wildcard (*, ?) a line
//   /U<name>       send the files matching one name or wildcard
//
// Requested names are looked up, without regard to case, only in the
// directories of the path list file, first directory first; each name is
// sent once (the first directory that holds it wins). Only regular files
// that lie directly in a listed directory once every symbolic link is
// followed are served; names with a drive or directory, and dot-files, are
// never served. A file is sent only while the bytes sent stay within /S and
// the time within /T: the file that would pass either is aborted ("A") and
// nothing more is sent.
//
// Results: one TransferResult record per file (date and time of its end,
// "S" or "R", the full DOS path found through the drive settings in
// reverse, status " " / "A" / "D", the description, the rate in cps x 10,
// 0 for a file only verified).
//
// Simulated mode (transferMode 1), for tests and the demo: nothing goes over
// the line. Files count as sent at simulatedRate characters per second (960
// when 0). Uploads are the regular files of the inbox directory, moved into
// the upload directory under their names in upper case (on a Linux file
// base, linuxFileBase, as they are); the inbox's own FILES.BBS (catalogue
// lines) gives them descriptions and is not uploaded. A name that is not a
// DOS 8.3 name (on a Linux file base: not a safe long name), or that the
// upload directory already holds (in any case), is a problem upload ("D")
// and stays in the inbox. A
// received file is never put anywhere but directly in the upload directory
// and never replaces anything. simulatedOutcome makes every record go one
// way: "A" aborted (nothing moved), "D" every upload a problem upload, "V"
// every file only verified (rate 0; uploads are still moved).
//
// Line mode (transferMode 0) is the real transfer over the caller's line:
// ZMODEM with lrzsz (transfer/zmodem_transfer.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "records/transfer_records.h"
#include "transfer/transfer_job.h"

namespace kivo {

// DOS wildcard match without regard to case; "NAME." also matches NAME
// without an extension.
bool requestMatches(std::string_view pattern, std::string_view name);
// A request we serve: no drive, no directory, not empty.
bool isServableRequest(std::string_view request);

// The requested files in the listed DOS directories (rules above). Names
// that match nothing and refused requests are told in notes.
std::vector<OfferedFile> findRequestedFiles(const std::vector<std::string>& directories,
                                            const std::vector<std::string>& requests,
                                            std::vector<std::string>& notes);

// True for a name a Linux file base keeps as it is (checkUploadName).
bool isSafeLongName(std::string_view name);
// True for a DOS 8.3 file name (1-8 characters, optionally "." and 1-3).
bool isDosFileName(std::string_view name);

// The simulated transfer of `offered` and the inbox; records in the order
// of the transfer (sent files first).
std::vector<TransferResult> simulateTransfer(const TransferArguments& args,
                                             const TransferSettings& settings,
                                             const std::vector<OfferedFile>& offered, Clock& clock,
                                             const TransferHooks& hooks);

// Writes the records as the results file (replacing one): 0 or a DOS error.
int writeTransferResults(std::string_view dosName, const std::vector<TransferResult>& records);

// The whole program; returns its exit code: 0 done (the results file
// written), 1 the configuration (or, in line mode, the line or the protocol
// programs) cannot be used, 2 a bad command line.
int runTransferProgram(const std::vector<std::string>& args, Clock& clock,
                       const TransferHooks& hooks);

}  // namespace kivo
