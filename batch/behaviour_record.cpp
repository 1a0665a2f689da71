#include "batch/behaviour_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace trelvik {

bool BehaviourRecord::Set(std::string_view name, std::string_view value) {
  if (name.size() > kNameCapacity || value.size() > kValueCapacity) return false;
  Member* slot = nullptr;
  for (std::size_t i = 0; i < count_; ++i) {
    if (members_[i].Name() == name) slot = &members_[i];
  }
  if (slot == nullptr) {
    if (count_ == members_.size()) return false;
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

// The members in the order the builder sets them; draw() is called once per drawn member.
template <typename Draw>
BehaviourRecord Build(const platform::LocalTime& t, Draw draw) {
  BehaviourRecord record;
  std::array<char, kValueCapacity> buffer{};
  // Every formatted text fits the buffer; a failed format leaves the member empty.
  const auto keep = [&](std::string_view name, int length) {
    const std::size_t kept =
        length < 0 ? 0 : std::min(static_cast<std::size_t>(length), buffer.size() - 1);
    record.Set(name, {buffer.data(), kept});
  };
  const auto row = [](int r) { return static_cast<std::size_t>(r) % kSampleRows; };

  buffer.fill('\0');
  keep("user_name", std::snprintf(buffer.data(), buffer.size(), "user%.3d", draw() % 100 + 1));
  buffer.fill('\0');
  keep("cli_ip", std::snprintf(buffer.data(), buffer.size(), "192.168.0.%d", draw() % 254 + 1));
  record.Set("cli_location", "南京");
  buffer.fill('\0');
  keep("session_no",
       std::snprintf(buffer.data(), buffer.size(), "MGUID%4d%02d%02d%02d%02d%02d%03d", t.year,
                     t.month, t.day, t.hour, t.minute, t.second, t.millisecond));
  record.Set("action", kActionTexts[row(draw())]);
  buffer.fill('\0');
  keep("cli_time", std::snprintf(buffer.data(), buffer.size(), "%4d-%02d-%02d %02d:%02d:%02d",
                                 t.year, t.month, t.day, t.hour, t.minute, t.second));
  record.Set("offsettime", "100");
  record.Set("program_duration", "200");
  record.Set("program", kProgramNames[row(draw())]);
  record.Set("content", kContentTexts[row(draw())]);
  return record;
}

}  // namespace

BehaviourRecord BuildBehaviourRecord() {
  return Build(platform::LocalNow(), DrawTimeSeeded);
}

BehaviourRecord BuildBehaviourRecordAt(const platform::LocalTime& local, std::uint32_t seconds) {
  const int r = DrawForSecond(seconds);
  return Build(local, [r] { return r; });
}

}  // namespace trelvik
