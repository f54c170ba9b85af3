/*
 * A reader thread polls the pty master and a stop pipe, appends what arrives to a local buffer,
 * and repeatedly asks the framer how many leading bytes to drop and how long the next complete
 * frame is. Each complete frame goes to serve, which logs it, lets an override or the responder
 * build an answer, and then waits and writes that answer back. The frame log, the received bytes,
 * the stray prefix and the override are shared with test threads under one mutex, while the
 * responder runs outside it. The destructor stops the chatter, wakes the reader through the stop
 * pipe and joins it before it closes any descriptor.
 */
#include "SimSerialPort.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "SimFpModule.h"
#include "SimLockModule.h"

namespace {

// The clock is monotonic, so frame arrival times and the waitForFrames deadline do not jump when
// the wall clock is set.
uint64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void sleepMs(unsigned ms) {
  // A zero wait skips sleeping, which matters because delayMs and gapMs default to zero.
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

/* Consumes one use of a fault counter: -1 fires always, N > 0 fires N times. */
bool take(int& counter) {
  // For example, a counter of 2 yields true, true, and then false forever, while 0 means the fault
  // is off.
  if (counter < 0) return true;
  if (counter == 0) return false;
  --counter;
  return true;
}

/* Offset of the first place where `sync` could start (a full match or a
 * partial one at the end of the buffer). */
size_t huntSync(const SimBytes& b, const SimBytes& sync) {
  // Example with sync EF 01 FF FF and buffer 00 EF 01: at i=0 nothing matches; at i=1 two bytes
  // match and the buffer ends, so 1 is returned. The junk byte goes and the partial opening is
  // kept; a buffer with no possible opening returns its size and is dropped whole.
  for (size_t i = 0; i < b.size(); ++i) {
    size_t k = 0;
    while (k < sync.size() && i + k < b.size() && b[i + k] == sync[k]) ++k;
    if (k == sync.size() || i + k == b.size()) return i;
  }
  return b.size();
}

}  // namespace

SimSerialPort::SimSerialPort(int master, int slave, bool ownMaster, std::string path, Framer framer,
                             Responder responder)
    : m_master(master),
      m_slave(slave),
      m_ownMaster(ownMaster),
      m_path(std::move(path)),
      m_framer(std::move(framer)),
      m_responder(std::move(responder)) {
  // The pipe is made before the thread starts because run polls its read end; if pipe2 fails, both
  // ends stay -1 and the destructor skips them.
  if (pipe2(m_stop, O_CLOEXEC) != 0) m_stop[0] = m_stop[1] = -1;
  // The thread is started last, after every member it reads has been initialised.
  m_thread = std::thread([this] { run(); });
}

SimSerialPort::~SimSerialPort() {
  // Chatter is stopped first so that no thread is still writing to the master when it is closed.
  stopChatter();
  if (m_stop[1] >= 0) {
    // One byte in the stop pipe makes run's poll report POLLIN on p[0], and run returns.
    const char c = 'x';
    (void)!write(m_stop[1], &c, 1);
  }
  // The join must come before the closes, because run polls both m_stop[0] and m_master.
  if (m_thread.joinable()) m_thread.join();
  if (m_stop[0] >= 0) close(m_stop[0]);
  if (m_stop[1] >= 0) close(m_stop[1]);
  // While the port holds the slave open, the master does not see the hang-up that run would
  // otherwise wait out.
  if (m_slave >= 0) close(m_slave);
  // A master given to attach belongs to the caller, so only openPty's master is closed here.
  if (m_ownMaster && m_master >= 0) close(m_master);
}

std::unique_ptr<SimSerialPort> SimSerialPort::openPty(Framer framer, Responder responder) {
  int master = -1;
  int slave = -1;
  char name[128] = {0};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return nullptr;
  struct termios t;
  tcgetattr(slave, &t);
  // Raw mode passes the host's bytes unchanged, with no echo, line editing or CR/LF translation.
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  // FD_CLOEXEC keeps the pty descriptors out of any child process started by the test.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<SimSerialPort>(
      new SimSerialPort(master, slave, true, name, std::move(framer), std::move(responder)));
}

std::unique_ptr<SimSerialPort> SimSerialPort::attach(int masterFd, Framer framer, Responder responder) {
  if (masterFd < 0) return nullptr;
  return std::unique_ptr<SimSerialPort>(
      new SimSerialPort(masterFd, -1, false, "", std::move(framer), std::move(responder)));
}

SimSerialPort::Framer SimSerialPort::moduleFramer() {
  // The frame length is N+10: with N=3 a frame is 13 bytes, and 12 available bytes return 0 to
  // wait for more. The drop count is reported even while the frame is incomplete, so junk before
  // the opening never builds up.
  return [](const SimBytes& b, size_t* drop) -> size_t {
    static const SimBytes sync = {0xEF, 0x01, 0xFF, 0xFF};
    *drop = huntSync(b, sync);
    const size_t avail = b.size() - *drop;
    if (avail < 8) return 0;
    const size_t n = SimGetBe16(&b[*drop + 6]);
    return avail >= n + 10 ? n + 10 : 0;
  };
}

// The length field is L at offsets 7-8, and the whole packet is L+9 bytes: L=4 gives 13.
SimSerialPort::Framer SimSerialPort::lockFramer() {
  return [](const SimBytes& b, size_t* drop) -> size_t {
    static const SimBytes sync = {0xEF, 0x01};
    *drop = huntSync(b, sync);
    const size_t avail = b.size() - *drop;
    if (avail < 9) return 0;
    const size_t l = SimGetBe16(&b[*drop + 7]);
    return avail >= l + 9 ? l + 9 : 0;
  };
}

SimSerialPort::Responder SimSerialPort::moduleResponder(SimFpModule& module) {
  // The whole exchange runs inside module.update, on the module it passes in, so the frame, its
  // faults and its history record are handled in one call.
  return [&module](const SimBytes& frame) {
    return module.update([&](SimFpModule& m) {
      SimSerialAnswer answer;
      SimRequestRecord record;
      record.wire = frame;
      // The count is read before onFrame, so replyDelayMs receives the touch count as it was
      // before this frame.
      const uint64_t touchesBefore = m.fingers().touchesTaken();
      auto reply = m.onFrame(frame, &record);
      SimFaults& f = m.config().faults;
      // noReply is consumed only when the module produced a reply. badCrc then flips the last byte
      // of that reply.
      if (reply && !take(f.noReply)) {
        if (take(f.badCrc)) reply->back() ^= 0xFF;
        answer.delayMs = m.replyDelayMs(touchesBefore);
        // A late reply applies only to well-formed frames, and to one command when
        // lateReplyCommand is not negative. take comes last, so the counter is spent only when the
        // other conditions hold.
        if (record.frameOk && f.lateReply != 0 &&
            (f.lateReplyCommand < 0 || f.lateReplyCommand == record.command) && take(f.lateReply))
          answer.delayMs = f.lateReplyMs;
        answer.cancelOnFrame = f.cancelOnFrame;
        // Example: a 12-byte reply with splitSize 5 is written as 5, 5 and 2 bytes, 2 ms apart.
        if (take(f.split) && f.splitSize > 0) {
          for (size_t at = 0; at < reply->size(); at += f.splitSize)
            answer.writes.emplace_back(reply->begin() + static_cast<long>(at),
                                       reply->begin() + static_cast<long>(std::min(reply->size(), at + f.splitSize)));
          answer.gapMs = 2;
        } else {
          answer.writes.push_back(*reply);
        }
      }
      // No wrapper on this link: the frame is the whole request.
      record.wrapperOk = true;
      // answered records that writes were planned; serve may still drop them under cancelOnFrame.
      record.answered = !answer.writes.empty();
      m.recordRequest(record);
      return answer;
    });
  };
}

SimSerialPort::Responder SimSerialPort::lockResponder(SimLockModule& module) {
  // Lock packets pass straight to the module, with no faults and no history record.
  return [&module](const SimBytes& frame) {
    SimSerialAnswer answer;
    auto reply = module.onPacket(frame);
    if (reply) answer.writes.push_back(*reply);
    return answer;
  };
}

void SimSerialPort::setStrayPrefix(SimBytes bytes, int times) {
  // The mutex is needed because serve reads the prefix and its counter on the reader thread.
  std::lock_guard<std::mutex> g(m_mutex);
  m_stray = std::move(bytes);
  m_strayTimes = times;
}

void SimSerialPort::setOverride(Override override) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_override = std::move(override);
}

bool SimSerialPort::writeRaw(const SimBytes& bytes) { return writeAll(bytes.data(), bytes.size()); }

void SimSerialPort::startChatter(uint8_t byte) {
  stopChatter();
  // O_NONBLOCK stays set after stopChatter; writeAll copes with that by polling on EAGAIN.
  const int flags = fcntl(m_master, F_GETFL);
  if (flags >= 0) fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
  m_chattering = true;
  m_chatter = std::thread([this, byte] {
    const SimBytes chunk(256, byte);
    while (m_chattering) {
      struct pollfd p = {m_master, POLLOUT, 0};
      // The 20 ms timeout makes the loop recheck m_chattering at least that often, so
      // stopChatter's join returns promptly.
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t w = (p.revents & POLLOUT) ? write(m_master, chunk.data(), chunk.size()) : -1;
      if (w <= 0) sleepMs(5);  // no room after all, or no slave end open
    }
  });
}

void SimSerialPort::stopChatter() {
  m_chattering = false;
  if (m_chatter.joinable()) m_chatter.join();
}

std::vector<SimSerialFrame> SimSerialPort::frames() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_frames;
}

std::vector<SimSerialFrame> SimSerialPort::waitForFrames(size_t count, unsigned timeoutMs) const {
  // The log is polled every 10 ms; at the deadline, whatever has arrived is returned, even if it
  // is fewer than count frames.
  const uint64_t end = nowMs() + timeoutMs;
  for (;;) {
    std::vector<SimSerialFrame> seen = frames();
    if (seen.size() >= count || nowMs() >= end) return seen;
    sleepMs(10);
  }
}

void SimSerialPort::clearFrames() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_frames.clear();
  // Only the logs are cleared; a partial frame held in run's local buffer is kept.
  m_received.clear();
}

SimBytes SimSerialPort::received() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_received;
}

bool SimSerialPort::writeAll(const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    // The loop resumes after partial writes. EAGAIN appears once chatter has made the master
    // non-blocking, and the poll then waits up to 50 ms for room.
    const ssize_t w = write(m_master, data + done, length - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
      struct pollfd p = {m_master, POLLOUT, 0};
      poll(&p, 1, 50);
    } else {
      return false;
    }
  }
  return true;
}

void SimSerialPort::serve(const SimBytes& frame) {
  SimSerialAnswer answer;
  Override override;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // The frame is logged before any answer is built, so waitForFrames sees it even when it stays
    // silent. The override is copied here so it can be called outside the lock.
    m_frames.push_back({frame, nowMs(), false});
    override = m_override;
  }
  // An override that returns true replaces the responder entirely for this frame.
  if (!(override && override(frame, answer))) answer = m_responder(frame);
  if (answer.writes.empty()) return;
  SimBytes prefix;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // The stray prefix is spent only on frames that actually get an answer.
    if (take(m_strayTimes)) prefix = m_stray;
    // The frame is marked answered before the delay, and the mark is withdrawn if the answer is
    // cancelled.
    m_frames.back().answered = true;
  }
  // serve runs on the reader thread, so host bytes arriving during the delay stay unread. Any poll
  // result other than a timeout, whether host bytes, the stop byte or an error, drops the answer,
  // and the unread bytes are framed afterwards by run.
  if (answer.cancelOnFrame && answer.delayMs) {
    struct pollfd p[2] = {{m_stop[0], POLLIN, 0}, {m_master, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(answer.delayMs)) != 0) {
      std::lock_guard<std::mutex> g(m_mutex);
      if (!m_frames.empty()) m_frames.back().answered = false;
      return;
    }
  } else {
    sleepMs(answer.delayMs);
  }
  // The prefix is written after the delay and right before the first write of the answer.
  if (!prefix.empty()) writeAll(prefix.data(), prefix.size());
  for (size_t i = 0; i < answer.writes.size(); ++i) {
    if (i) sleepMs(answer.gapMs);
    writeAll(answer.writes[i].data(), answer.writes[i].size());
  }
}

void SimSerialPort::run() {
  SimBytes buffer;
  uint8_t chunk[4096];
  for (;;) {
    struct pollfd p[2] = {{m_stop[0], POLLIN, 0}, {m_master, POLLIN, 0}};
    // The poll waits with no timeout; only the stop pipe or activity on the master wakes it.
    const int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // A stop byte or a poll error other than EINTR ends the thread.
    if (r < 0 || (p[0].revents & POLLIN)) return;
    if (!(p[1].revents & POLLIN)) {
      /* No slave end open (EIO/hang-up): wait for the host to open it. */
      sleepMs(5);
      continue;
    }
    const ssize_t n = read(m_master, chunk, sizeof chunk);
    if (n <= 0) {
      sleepMs(5);
      continue;
    }
    // The buffer persists across reads, so a frame split over several reads is joined back
    // together.
    buffer.insert(buffer.end(), chunk, chunk + n);
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_received.insert(m_received.end(), chunk, chunk + n);
    }
    // Every complete frame in the buffer is cut before the next read. The drop is applied even
    // when the length is 0, so junk is discarded early.
    for (;;) {
      size_t drop = 0;
      const size_t length = m_framer(buffer, &drop);
      if (drop) buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(drop));
      if (length == 0) break;
      SimBytes frame(buffer.begin(), buffer.begin() + static_cast<long>(length));
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(length));
      serve(frame);
    }
  }
}
