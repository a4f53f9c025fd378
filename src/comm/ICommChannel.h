#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/Exception.h"

namespace ruz {

// A read that did not complete within the channel's time-out.
class ETimeOutError : public Exception {
 public:
  using Exception::Exception;
};

// An open that found the device but may not use it (no udev rule, or
// another program holds it): its message tells the user what to do, and is
// meant to be shown, not retried in silence.
class EAccessDenied : public Exception {
 public:
  using Exception::Exception;
};

// The byte channel to the ECU (or its boot loader). Used by one thread at a
// time: the communication thread, or the GUI thread while that one is
// paused or inside a synchronous call from it. Held by std::shared_ptr.
class ICommChannel {
 public:
  virtual ~ICommChannel() = default;

  // Class name of the implementation ("THIDComm", "TSCommThread", ...).
  virtual std::string GetImplementor() const = 0;
  virtual bool IsOpen() const = 0;
  // false closes; true opens with the values the channel already holds.
  virtual void CommSetActive(bool active) = 0;
  // Bytes a read can take now without waiting.
  virtual std::int32_t CommAvailable() = 0;
  virtual std::string GetPortName() const = 0;
  virtual void SetPortName(const std::string& name) = 0;
  virtual std::int32_t GetAuxSetting() const = 0;
  virtual std::int32_t GetTimeout() const = 0;  // ms
  virtual std::string GetErrorText() const = 0;
  virtual void SetAuxSetting(std::int32_t value) = 0;
  virtual void SetTimeout(std::int32_t ms) = 0;
  // Reads exactly buf.size() bytes; raises ETimeOutError when no byte came
  // for the time-out (the clock restarts with every byte that arrives).
  virtual void CommRead(std::span<std::uint8_t> buf) = 0;
  // Bytes up to a 0 byte (not included), at most 1024, each byte with the
  // time-out of CommRead.
  virtual std::string CommReadLine() = 0;
  // With flush false the bytes may be held back until a later flush or the
  // next read.
  virtual void CommWrite(std::span<const std::uint8_t> buf, bool flush) = 0;
  // Closes what is open, then opens. param: baud rate of a serial port, or
  // vendor << 16 | product of a USB device; bufferSize: receive buffer size.
  virtual void CommOpen(const std::string& name, const std::string& subName, std::int32_t param,
                        std::int32_t bufferSize) = 0;
  // Sleeps until at least one byte can be read or timeoutMs passed (never
  // spins); returns CommAvailable(). Lets a caller that polls for a reply of
  // known length wait without burning a core. A device found gone while
  // nothing waits raises the channel's error, as a read would.
  virtual std::int32_t CommWaitAvailable(std::int32_t timeoutMs) = 0;
};

using ICommChannelPtr = std::shared_ptr<ICommChannel>;

}  // namespace ruz
