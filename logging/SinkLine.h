// How both line writers put one line on a sink: prefix, text and CR LF under one hold of
// the sink, so that the pieces of a line stay together.
#pragma once

#include <string>

#include "logging/Interfaces.h"

namespace vnLogSys {
namespace Common {

inline void WriteSinkLine(ILogIO* sink, const std::u16string& prefix, const char16_t* text) {
  sink->Lock();
  sink->Write(prefix.c_str());
  sink->Write(text ? text : u"");
  sink->Write(u"\r\n");
  sink->Unlock();
}

}  // namespace Common
}  // namespace vnLogSys
