/*
 * Builds the benchmark inputs deterministically: a Sequence seeded with a fixed constant picks
 * entries from Chinese phrase tables and ASCII words, so a given size yields the same bytes on
 * every run. The Chinese tables are UTF-8 literals. tables() converts them to GBK once, on first
 * use, and the GBK generators share that result. mixedUtf8 uses the literals as they are.
 * cellLineCount counts the lines a generated page offers to the cell pattern.
 */
#include "bench/bench_inputs.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "text/code_page.h"

namespace kelvora::bench {

namespace {

// A small deterministic generator, so every run sees the same inputs.
class Sequence {
 public:
  explicit Sequence(std::uint64_t seed) : state_(seed) {}
  // A xorshift step on the 64-bit state, then the state modulo `bound`; `bound` must be above
  // zero, and every caller passes a table size or a positive constant.
  std::size_t next(std::size_t bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::size_t>(state_ % bound);
  }

 private:
  std::uint64_t state_;
};

// Every character below has a GBK form in every GBK table, and none is
// punctuation whose mapping differs between tables.
constexpr std::array<std::string_view, 12> kTopics = {
    "Qt 6 界面编程入门", "数据结构与算法", "网络编程实战",   "数据库设计基础",
    "操作系统原理",      "编译原理初步",   "图形图像处理",   "多线程并发编程",
    "正则表达式详解",    "软件测试方法",   "嵌入式系统开发", "计算机组成原理",
};
constexpr std::array<std::string_view, 8> kLecturers = {
    "林晓峰", "王建国", "张丽华", "陈志强", "刘思远", "赵雅琴", "孙文博", "周明远",
};
constexpr std::array<std::string_view, 10> kSentences = {
    "从零开始搭建桌面窗口：控件、布局与信号槽。",   "本课讲解链表、栈和队列的实现，并给出完整的示例代码。",
    "通过一个小型服务器，学习套接字的基本用法。",   "介绍表的设计、索引的选择以及查询的优化方法。",
    "进程与线程的区别是什么？本讲用实例说明。",     "词法分析和语法分析是编译器的前两个阶段。",
    "图像的读取、缩放、旋转和保存，一次讲清楚。",   "锁、条件变量和原子操作各有各的用途。",
    "学会分组、量词和回溯，写出又快又准的表达式。", "单元测试、集成测试和回归测试的要点与实践。",
};
constexpr std::array<std::string_view, 10> kWords = {
    "window", "socket", "buffer", "thread", "index", "table", "regex", "class", "value", "stream",
};

// Keeps table order, so an index picked for a UTF-8 array names the same phrase in the GBK vector.
std::vector<std::string> toGbk(const auto& phrases) {
  std::vector<std::string> out;
  for (const std::string_view phrase : phrases) out.push_back(text::utf8ToGbkString(phrase));
  return out;
}

// The phrase tables in GBK, converted once.
struct GbkTables {
  std::vector<std::string> topics = toGbk(kTopics);
  std::vector<std::string> lecturers = toGbk(kLecturers);
  std::vector<std::string> sentences = toGbk(kSentences);
  std::string lesson = text::utf8ToGbkString("第");
  std::string lessonEnd = text::utf8ToGbkString("讲");
  std::string duration = text::utf8ToGbkString("时长：");
  std::string minutes = text::utf8ToGbkString("分钟");
  std::string title = text::utf8ToGbkString("课程目录");
};

// A function-local static is built once, on the first call, so each conversion runs once per
// process.
const GbkTables& tables() {
  static const GbkTables instance;
  return instance;
}

constexpr std::string_view kPageHead =
    "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\r\n";
constexpr std::string_view kTableHead =
    "</head>\r\n<body>\r\n<table width=\"100%\" border=\"0\" cellspacing=\"1\" cellpadding=\"2\">\r\n";
constexpr std::string_view kPageTail = "</table>\r\n</body>\r\n</html>\r\n";

}  // namespace

std::string indexPageGbk(std::size_t bytes) {
  const GbkTables& t = tables();
  Sequence pick(0x5eed1234abcdULL);
  std::string page;
  page.reserve(bytes + 1024);
  page += kPageHead;
  page += "<title>" + t.title + "</title>\r\n";
  page += kTableHead;
  // Adds blocks of six lines while page plus tail is still under `bytes`, so the result is never
  // shorter than `bytes`; with bytes = 100 no block fits and the page is just head and tail.
  for (std::size_t row = 1; page.size() + kPageTail.size() < bytes; ++row) {
    const std::string number = std::to_string(row);
    // Each block gives five lines that cellLineCount counts: these four single-cell lines and the
    // several-cell line. So a page of R blocks counts 5 × R.
    page += "<tr>\r\n<td >" + t.topics[pick.next(t.topics.size())] + " " + t.lesson + number + t.lessonEnd +
            "</td>\r\n</tr>\r\n";
    page += "<tr>\r\n<td >" + t.lecturers[pick.next(t.lecturers.size())] + "</td>\r\n</tr>\r\n";
    // Durations run from 20 to 89 minutes.
    page +=
        "<tr>\r\n<td >" + t.duration + std::to_string(20 + pick.next(70)) + t.minutes + "</td>\r\n</tr>\r\n";
    page += "<tr>\r\n<td >" + t.sentences[pick.next(t.sentences.size())] + "</td>\r\n</tr>\r\n";
    // A line with several cells counts as one, from the first "<td >" to the last "</td>".
    page += "<tr><td width=\"20%\">Lesson " + number + "</td><td >" +
            t.lecturers[pick.next(t.lecturers.size())] + "</td><td >" +
            std::string(kWords[pick.next(kWords.size())]) + "</td></tr>\r\n";
    // This cell carries a class, so the line has no "<td >" and cellLineCount skips it.
    page += "<tr><td class=\"note\">" + std::string(kWords[pick.next(kWords.size())]) + " " + number +
            "</td></tr>\r\n";
  }
  page += kPageTail;
  return page;
}

// Splits at '\n', so a CR stays at the line's end. A line counts when it holds "<td >" and its
// last "</td>" starts past the end of that tag. An empty "<td ></td>" is not counted, but "<td
// >x</td>" is.
std::size_t cellLineCount(const std::string& page) {
  std::size_t count = 0;
  std::size_t lineStart = 0;
  while (lineStart < page.size()) {
    std::size_t lineEnd = page.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = page.size();
    const std::string_view line(page.data() + lineStart, lineEnd - lineStart);
    const std::size_t open = line.find("<td >");
    if (open != std::string_view::npos) {
      const std::size_t close = line.rfind("</td>");
      if (close != std::string_view::npos && close > open + 5) ++count;
    }
    // When lineEnd was set to the page size, this passes the end and the loop stops.
    lineStart = lineEnd + 1;
  }
  return count;
}

// Each piece is one of four kinds, picked at random and followed by a space, with a line feed
// after every sixth piece. Whole pieces only are added, so the text never ends inside a UTF-8
// character. It can run past `bytes` by one piece and its separators.
std::string mixedUtf8(std::size_t bytes) {
  Sequence pick(0xfeedbeef1234ULL);
  std::string out;
  out.reserve(bytes + 256);
  std::size_t lineLength = 0;
  while (out.size() < bytes) {
    switch (pick.next(4)) {
      case 0:
        out += kTopics[pick.next(kTopics.size())];
        break;
      case 1:
        out += kSentences[pick.next(kSentences.size())];
        break;
      case 2:
        out += kWords[pick.next(kWords.size())];
        out += ' ';
        // Numbers run from 0 to 99999.
        out += std::to_string(pick.next(100000));
        break;
      default:
        out += kLecturers[pick.next(kLecturers.size())];
        out += " (";
        out += kWords[pick.next(kWords.size())];
        out += ")";
        break;
    }
    out += ' ';
    if (++lineLength == 6) {
      out += '\n';
      lineLength = 0;
    }
  }
  return out;
}

std::string chineseOnlyGbk(std::size_t bytes) {
  const GbkTables& t = tables();
  std::string out;
  out.reserve(bytes + 64);
  Sequence pick(0xc0ffee77ULL);
  while (out.size() < bytes) {
    // The lecturers' names are two-byte characters only.
    out += t.lecturers[pick.next(t.lecturers.size())];
  }
  // Whole names are added until the text reaches at least `bytes`, so this only shrinks it.
  // Rounding down to even keeps the cut between two-byte characters: bytes = 7 gives 6 bytes,
  // three characters.
  out.resize(bytes & ~std::size_t{1});
  return out;
}

std::string lessonPageGbk(const std::string& id) {
  const GbkTables& t = tables();
  // Topic, lecturer and sentence come from the id's std::hash. An id gives the same page within a
  // run, but the hash values depend on the standard library.
  const std::size_t n = std::hash<std::string>{}(id);
  std::string page;
  page += kPageHead;
  page += "<title>" + t.topics[n % t.topics.size()] + "</title>\r\n";
  page += kTableHead;
  // A header cell, not "<td >", so the page offers the lookup exactly the four cells below.
  page += "<tr><th>" + t.title + "</th></tr>\r\n";
  page += "<tr>\r\n<td >" + t.topics[n % t.topics.size()] + " " + id + "</td>\r\n</tr>\r\n";
  page += "<tr>\r\n<td >" + t.lecturers[n % t.lecturers.size()] + "</td>\r\n</tr>\r\n";
  page += "<tr>\r\n<td >" + t.duration + "45" + t.minutes + "</td>\r\n</tr>\r\n";
  page += "<tr>\r\n<td >" + t.sentences[n % t.sentences.size()] + "</td>\r\n</tr>\r\n";
  page += kPageTail;
  return page;
}

std::string framePage(const std::string& folder) {
  std::string page;
  page += kPageHead;
  page += "<title>frame</title>\r\n</head>\r\n<body>\r\n";
  // `folder` goes into the single-quoted script string as it is, followed by "/index.htm".
  page += "<script>window.location.href='" + folder + "/index.htm';</script>\r\n";
  page += "</body>\r\n</html>\r\n";
  return page;
}

}  // namespace kelvora::bench
