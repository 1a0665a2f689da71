#include "batch/behaviour_record.h"

#include <cstring>

#include "batch/decimal.h"

namespace trelvik {

bool BehaviourRecord::Set(std::string_view name, std::string_view value) {
  if (name.size() > kNameCapacity || value.size() > kValueCapacity) return false;
  // The rank the name has or would take among the names in byte order.
  std::size_t low = 0;
  std::size_t high = count_;
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    // char_traits<char> compares as unsigned char, as strcmp does.
    if (ByName(middle).Name().compare(name) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  Member* slot = nullptr;
  if (low < count_ && ByName(low).Name() == name) {
    slot = &members_[byName_[low]];
  } else {
    if (count_ == members_.size()) return false;
    for (std::size_t rank = count_; rank > low; --rank) byName_[rank] = byName_[rank - 1];
    byName_[low] = static_cast<std::uint8_t>(count_);
    slot = &members_[count_++];
    std::memcpy(slot->name.data(), name.data(), name.size());
    slot->nameLength = static_cast<std::uint8_t>(name.size());
  }
  std::memcpy(slot->value.data(), value.data(), value.size());
  slot->valueLength = static_cast<std::uint8_t>(value.size());
  return true;
}

std::string_view BehaviourRecord::Value(std::string_view name) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (members_[i].Name() == name) return members_[i].Value();
  }
  return {};
}

const std::array<std::string_view, kSampleRows> kActionTexts = {
    "Action:键盘",            // 0
    "Action:鼠左",            // 1
    "Action:鼠右",            // 2
    "Action:鼠中",            // 3
    "Action:sql语句",         // 4
    "Action:html的title",     // 5
    "Action:frame的title",    // 6
    "Action:input box",       // 7
    "Action:网络访问",        // 8
    "Action:命令secureCRT",   // 9
    "Action:putty的命令",     // 10
    "Action:post提交的变量",  // 11
    "Action:剪贴板的内容",    // 12
    "Action:copy 文件",       // 13
    "Action:新的会话",        // 14
    "Action:打开文件",        // 15
    "Action:新进程",          // 16
    "Action:轮询连接状态",    // 17
    "Action:搜索vornix",      // 18
};

const std::array<std::string_view, kSampleRows> kProgramNames = {
    "chrome",    // 0
    "firefox",   // 1
    "Plsql",     // 2
    "sqlplus",   // 3
    "db2",       // 4
    "Scrt",      // 5
    "xhsell",    // 6
    "explorer",  // 7
    "Live800",   // 8
    "Imcc",      // 9
    "QQ",        // 10
    "feiq",      // 11
    "foxmail",   // 12
    "outlook",   // 13
    "vs2008",    // 14
    "vs2010",    // 15
    "notpad",    // 16
    "word",      // 17
    "excel",     // 18
};

const std::array<std::string_view, kSampleRows> kContentTexts = {
    "操作:进行键盘",        // 0
    "操作:鼠左",            // 1
    "操作:鼠右",            // 2
    "操作:鼠中",            // 3
    "操作:sql语句",         // 4
    "操作:html的title",     // 5
    "操作:frame的title",    // 6
    "操作:input box",       // 7
    "操作:网络访问",        // 8
    "操作:命令secureCRT",   // 9
    "操作:putty的命令",     // 10
    "操作:post提交的变量",  // 11
    "操作:剪贴板的内容",    // 12
    "操作:copy 文件",       // 13
    "操作:新的会话",        // 14
    "操作:打开文件",        // 15
    "操作:新进程",          // 16
    "操作:轮询连接状态",    // 17
    "操作:搜索vornix",      // 18
};

int DrawTimeSeeded() {
  return DrawForSecond(platform::CalendarSeconds());
}

namespace {

// The members in the order the builder sets them; every drawn member takes r.
BehaviourRecord Build(const platform::LocalTime& t, int r) {
  constexpr DecimalFormat kPlain{};
  constexpr DecimalFormat kTwo{.width = 2, .zeroFill = true};
  const std::size_t row = static_cast<std::size_t>(r) % kSampleRows;
  BehaviourRecord record;
  // Every formatted text fits: the longest, session_no, is 5 + 7 * 11 characters at most.
  std::array<char, kValueCapacity> buffer;
  const auto keep = [&](std::string_view name, const char* end) {
    record.Set(name, {buffer.data(), static_cast<std::size_t>(end - buffer.data())});
  };
  const auto text = [](char* out, std::string_view fixed) {
    std::memcpy(out, fixed.data(), fixed.size());
    return out + fixed.size();
  };
  // "%4d-%02d-%02d %02d:%02d:%02d", or without the separators
  const auto date = [&](char* out, bool separated) {
    out = WriteDecimal(out, t.year, {.width = 4});
    if (separated) *out++ = '-';
    out = WriteDecimal(out, t.month, kTwo);
    if (separated) *out++ = '-';
    out = WriteDecimal(out, t.day, kTwo);
    if (separated) *out++ = ' ';
    out = WriteDecimal(out, t.hour, kTwo);
    if (separated) *out++ = ':';
    out = WriteDecimal(out, t.minute, kTwo);
    if (separated) *out++ = ':';
    return WriteDecimal(out, t.second, kTwo);
  };

  keep("user_name", WriteDecimal(text(buffer.data(), "user"), r % 100 + 1, {.precision = 3}));
  keep("cli_ip", WriteDecimal(text(buffer.data(), "192.168.0."), r % 254 + 1, kPlain));
  record.Set("cli_location", "南京");
  keep("session_no", WriteDecimal(date(text(buffer.data(), "MGUID"), false), t.millisecond,
                                  {.width = 3, .zeroFill = true}));
  record.Set("action", kActionTexts[row]);
  keep("cli_time", date(buffer.data(), true));
  record.Set("offsettime", "100");
  record.Set("program_duration", "200");
  record.Set("program", kProgramNames[row]);
  record.Set("content", kContentTexts[row]);
  return record;
}

}  // namespace

BehaviourRecord BuildBehaviourRecord() {
  // One reading for the local time and every draw, so no draw precedes the record's second.
  const platform::ClockReading now = platform::ReadClock();
  return BuildBehaviourRecordAt(now.local, now.calendarSeconds);
}

BehaviourRecord BuildBehaviourRecordAt(const platform::LocalTime& local, std::uint32_t seconds) {
  return Build(local, DrawForSecond(seconds));
}

}  // namespace trelvik
