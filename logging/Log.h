// A per-thread debug log: time-stamped lines with nesting bars, and blocks that hold the
// sink's lock from BeginBlock to EndBlock.
#pragma once

#include "logging/Interfaces.h"
#include "logging/Reference.h"

namespace vnLogSys {

class CLog : public Common::CReference<ILog> {
 public:
  // The most nesting bars a line shows.
  static constexpr LONG kMaxBars = 63;

  CLog(DWORD threadId, ILogIO* sink);
  ~CLog() override;

  LONG Indent() override;
  LONG Unindent() override;
  LONG WriteAt(const SYSTEMTIME& time, const char16_t* text) override;
  LONG Write(const char16_t* text) override;
  LONG BeginBlock() override;
  LONG EndBlock() override;
  LONG GetId() override { return static_cast<LONG>(threadId_); }

 private:
  ILogIO* sink_;
  LONG indent_ = 0;
  LONG block_ = 0;
  DWORD threadId_;
};

}  // namespace vnLogSys
