// The line writer of the error log: a time stamp, the process and thread ids, the text
// and CR LF, each line under one hold of the sink.
#pragma once

#include "logging/Interfaces.h"
#include "logging/Reference.h"

namespace vnLogSys {

class CErrorLog : public Common::CReference<ILog> {
 public:
  explicit CErrorLog(ILogIO* sink);
  ~CErrorLog() override;

  LONG Indent() override { return 1; }
  LONG Unindent() override { return 1; }
  LONG WriteAt(const SYSTEMTIME& time, const char16_t* text) override;
  LONG Write(const char16_t* text) override;
  LONG BeginBlock() override { return 1; }
  LONG EndBlock() override { return 1; }
  LONG GetId() override { return 0; }

 private:
  ILogIO* sink_;
};

}  // namespace vnLogSys
