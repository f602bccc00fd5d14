#include "transfer/zmodem_session.h"

#include <cstring>
#include <utility>

#include "platform/telnet_codec.h"
#include "platform/transfer/free_space.h"
#include "platform/transfer/stream_child.h"
#include "platform/transfer/transfer_line.h"
#include "platform/transfer/transfer_relay.h"
#include "platform/transfer/upload_quarantine.h"
#include "transfer/zmodem_end.h"
#include "transfer/zmodem_report.h"

namespace kivo {
namespace {

// A result's full DOS path must fit the 79 characters of the results record.
constexpr std::size_t kResultPathLength = 79;
constexpr std::size_t kLogLines = 200;
// How long rz may wait for the sender's "OO" after its own ZFIN went out.
constexpr int kOverAndOutWaitMs = 1000;

// LrzszMessages looks for fixed English texts; a translated message would match none of them, and
// its file would not count as transferred.
const std::vector<std::pair<std::string, std::string>> kChildEnvironment = {
    {"LC_ALL", "C"}, {"LANG", "C"}, {"LANGUAGE", "C"}};

std::string hostBaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 4800 bytes in 2000 ms give 2400. A time below 1 ms counts as 1, which avoids a division by zero
// for a file that starts and ends on the same reading, and a larger rate is capped at the 32-bit
// maximum.
std::uint32_t measuredCps(std::uint64_t bytes, std::int64_t startMs, std::int64_t endMs) {
  std::int64_t ms = endMs - startMs;
  if (ms < 1) ms = 1;
  std::uint64_t cps = bytes * 1000 / static_cast<std::uint64_t>(ms);
  return cps > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cps);
}

// The programs' messages to their account, and where the file in progress
// stands to the request's progress view.
class ProgressSink final : public MessageSink {
 public:
  // Keeps references to the account and the request, so both must outlive the sink.
  ProgressSink(LrzszMessages& account, char direction, const ZmodemRequest& request)
      : account_(account), direction_(direction), request_(request) {}
  void message(std::string_view line, std::int64_t nowMs) override {
    // The account must take the line first, because the view below is built from its newest
    // record. Once a file is known, each message reports progress, not just the byte lines.
    account_.message(line, nowMs);
    if (!request_.progress || account_.files().empty()) return;
    const ProtocolFile& f = account_.files().back();
    ZmodemProgress p;
    p.direction = direction_;
    p.name = f.name;
    p.bytes = f.bytes;
    p.total = f.total != 0 ? f.total : sizeOfDownload(f.name);
    p.startMs = f.startMs;
    p.nowMs = nowMs;
    p.finished = f.finished;
    request_.progress(p);
  }

 private:
  // sz announces no length: the file on disk has it.
  std::uint64_t sizeOfDownload(const std::string& name) const {
    // Only a download can be looked up. The first one with this base name that can be measured
    // gives the size; 0 means that the length is unknown.
    if (direction_ != 'S') return 0;
    for (const ZmodemDownload& d : request_.downloads) {
      std::uint64_t size = 0;
      if (hostBaseName(d.hostPath) == name && fileSizeOnDisk(d.hostPath, size)) return size;
    }
    return 0;
  }
  LrzszMessages& account_;
  char direction_;
  const ZmodemRequest& request_;
};

void keepNotes(ZmodemOutcome& out, const std::string& program, const LrzszMessages& messages) {
  for (const std::string& n : messages.notes()) {
    if (out.log.size() >= kLogLines) return;
    out.log.push_back(program + ": " + n);
  }
}

std::string startError(const std::string& program, int err) {
  return "cannot start " + program + ": " + std::strerror(err);
}

void sendFiles(const ZmodemRequest& request, TransferRelay& relay, ZmodemOutcome& out) {
  std::vector<std::string> paths;
  for (const ZmodemDownload& d : request.downloads) paths.push_back(d.hostPath);
  std::vector<std::string> argv = sendArguments(request.sendCommand, paths);
  StreamChild child = startStreamChild(argv, "", kChildEnvironment);
  if (!child.started()) {
    out.error = startError(argv[0], child.error);
    return;
  }
  LrzszMessages messages(ProtocolSide::Send);
  ProgressSink sink(messages, 'S', request);
  RelayLimits limits;
  limits.deadlineMs = request.deadlineMs;
  CancelWatch skip;
  limits.watchInput = [&skip](const std::uint8_t* data, std::size_t n, std::int64_t) {
    skip.feed(data, n);
  };
  // sz may be blocked writing to a caller who no longer reads it, and
  // never see the cancel: it is stopped.
  limits.stopWhen = [&skip](std::int64_t) { return skip.seen(); };
  RelayReport report = relay.run(child, limits, &sink);
  out.lineLost = out.lineLost || report.lineLost;
  out.timedOut = out.timedOut || report.timedOut;
  out.skipped = skip.seen();
  keepNotes(out, argv[0], messages);

  // sz sends the files in the order given and names each by its base name;
  // a file it never began has no result, only its note in notSent.
  const std::vector<ProtocolFile>& files = messages.files();
  std::size_t next = 0;
  for (const ZmodemDownload& d : request.downloads) {
    ZmodemFileResult r;
    r.direction = 'S';
    r.dosPath = d.dosPath;
    r.hostPath = d.hostPath;
    if (next >= files.size() || files[next].name != hostBaseName(d.hostPath)) {
      out.notSent.push_back(d.dosPath);
      continue;
    }
    const ProtocolFile& f = files[next++];
    r.endMs = f.endMs;
    std::uint64_t onDisk = 0;
    bool present = fileSizeOnDisk(d.hostPath, onDisk);
    if (f.whole() && present && f.bytes == onDisk) {
      r.status = ZmodemStatus::Completed;
      r.size = onDisk;
    } else {
      r.status = ZmodemStatus::Aborted;
      r.size = f.bytes;
      r.note = f.skipped ? "refused by the caller" : "aborted";
    }
    r.cps = measuredCps(r.size, f.startMs, f.endMs);
    out.files.push_back(std::move(r));
  }
}

const char* refusalNote(UploadNameVerdict v) {
  switch (v) {
    case UploadNameVerdict::LeavesDirectory:
      return "refused: the name leaves the upload directory";
    case UploadNameVerdict::DotFile:
      return "refused: a dot-file";
    case UploadNameVerdict::Unusable:
      return "refused: the name holds control characters";
    case UploadNameVerdict::Accepted:
      break;
  }
  return "";
}

void receiveFiles(const ZmodemRequest& request, TransferRelay& relay, ZmodemOutcome& out) {
  UploadQuarantine quarantine;
  if (int err = quarantine.create(request.uploadHostDirectory); err != 0) {
    out.error = request.uploadHostDirectory + ": " + std::strerror(err);
    return;
  }
  std::vector<std::string> argv = receiveArguments(request.receiveCommand);
  StreamChild child = startStreamChild(argv, quarantine.inbox(), kChildEnvironment);
  if (!child.started()) {
    out.error = startError(argv[0], child.error);
    return;
  }
  LrzszMessages messages(ProtocolSide::Receive);
  ProgressSink sink(messages, 'R', request);
  RelayLimits limits;
  limits.deadlineMs = request.deadlineMs;
  limits.idleMs = request.uploadIdleMs;
  // The free space is looked at on every turn of the relay while rz runs:
  // the file in progress, at its announced size (once rz has reported it),
  // must leave the minimum free, and the disk must not go below it whatever
  // else fills it. rz may still finish a file between two looks; such a
  // file is not kept (below).
  limits.stopWhen = [&](std::int64_t) {
    if (request.minimumFreeBytes == 0) return false;
    std::uint64_t total = 0, received = 0;
    if (!messages.files().empty() && !messages.files().back().finished) {
      total = messages.files().back().total;
      received = messages.files().back().bytes;
    }
    return belowMinimumFree(freeBytesAt(request.uploadHostDirectory), request.minimumFreeBytes,
                            total, received);
  };
  EndFrameWatch end;
  limits.watchOutput = [&end](const std::uint8_t* data, std::size_t n, std::int64_t nowMs) {
    end.feed(data, n, nowMs);
  };
  limits.finishedWhen = [&end](std::int64_t nowMs) {
    return end.seen() && nowMs - end.seenAtMs() >= kOverAndOutWaitMs;
  };
  RelayReport report = relay.run(child, limits, &sink);
  out.lineLost = out.lineLost || report.lineLost;
  out.timedOut = out.timedOut || report.timedOut;
  keepNotes(out, argv[0], messages);

  std::string storedNames;  // told to the caller once rz is done
  std::vector<ReceivedEntry> entries = quarantine.entries();
  std::vector<bool> used(entries.size(), false);
  auto findEntry = [&](const std::string& name) -> const ReceivedEntry* {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!used[i] && entries[i].name == name) {
        used[i] = true;
        return &entries[i];
      }
    }
    return nullptr;
  };

  const std::string spaceNote = "aborted: less than " +
                                std::to_string(request.minimumFreeBytes / 1024) +
                                " KB would stay free in the upload directory";
  for (const ProtocolFile& f : messages.files()) {
    UploadName name = checkUploadName(f.name, request.longNames);
    ZmodemFileResult r;
    r.direction = 'R';
    r.dosPath = request.uploadDosDirectory + name.dosName;
    r.endMs = f.endMs;
    r.size = f.bytes;
    const ReceivedEntry* entry = findEntry(f.name);
    if (f.violation || f.skipped) {
      r.status = ZmodemStatus::Refused;
      r.note = f.violation ? "refused by the receiver's restricted mode"
                           : "refused: the name cannot be stored";
    } else if (name.verdict != UploadNameVerdict::Accepted) {
      r.status = ZmodemStatus::Refused;
      r.note = refusalNote(name.verdict);
    } else if (!f.whole() || entry == nullptr || !entry->regular ||
               (f.total != 0 && entry->size != f.total) || entry->size != f.bytes) {
      r.status = ZmodemStatus::Aborted;
      r.note = report.stopped && !f.finished ? spaceNote : "aborted";
    } else if (belowMinimumFree(freeBytesAt(request.uploadHostDirectory), request.minimumFreeBytes,
                                0, 0)) {
      r.status = ZmodemStatus::Aborted;
      r.note = spaceNote;
    } else if (r.dosPath.size() > kResultPathLength) {
      r.status = ZmodemStatus::Refused;
      r.note = "refused: the upload path is too long";
    } else {
      int err = quarantine.moveIn(f.name, name.dosName);
      if (err == 0) {
        r.status = ZmodemStatus::Completed;
        r.hostPath = request.uploadHostDirectory + "/" + name.dosName;
        if (name.dosName != f.name && request.storedAs) {
          storedNames += request.storedAs(f.name, name.dosName);
        }
        std::uint64_t onDisk = 0;
        if (fileSizeOnDisk(r.hostPath, onDisk)) r.size = onDisk;
      } else {
        r.status = ZmodemStatus::Refused;
        r.note = err == EEXIST      ? "duplicate: " + name.dosName + " exists"
                 : err == ECANCELED ? std::string("not stored: the door has ended")
                                    : std::string("cannot store: ") + std::strerror(err);
      }
    }
    if (r.status != ZmodemStatus::Completed && entry != nullptr) quarantine.discard(entry->name);
    r.cps = measuredCps(r.size, f.startMs, f.endMs);
    out.files.push_back(std::move(r));
  }
  if (!storedNames.empty() && relay.settle()) relay.say(storedNames);
  // Whatever rz left without an account of it (a partial file of a stopped
  // rz, a name it reported otherwise) goes with the private directory.
  quarantine.remove();
}

}  // namespace

ZmodemOutcome runZmodemSession(const ZmodemRequest& request, Clock& clock) {
  ZmodemOutcome out;
  std::string error;
  std::unique_ptr<TransferLine> line = TransferLine::open(request.line, request.baudRate, error);
  if (line == nullptr) {
    out.error = error;
    return out;
  }
  out.lineOpened = true;
  std::unique_ptr<StreamCodec> codec;
  if (line->telnet()) {
    codec = std::make_unique<TelnetCodec>(TelnetRole::Transfer);
  } else {
    codec = makeRawCodec();
  }
  TransferRelay relay(*line, std::move(codec), clock);
  // The caller hears of the uploads before the first program starts: a
  // text between sz and rz reaches a terminal whose receiver may still be
  // ending, and is lost there.
  if (request.receive && request.beforeReceive)
    relay.say(request.beforeReceive(!request.downloads.empty()));
  if (!request.downloads.empty()) sendFiles(request, relay, out);
  bool timeLeft = request.deadlineMs < 0 || clock.monotonicMs() < request.deadlineMs;
  if (request.receive && out.error.empty() && !relay.lineLost() && timeLeft && !out.skipped) {
    receiveFiles(request, relay, out);
  }
  out.lineLost = out.lineLost || relay.lineLost();
  return out;
}

}  // namespace kivo
