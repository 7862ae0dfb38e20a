// The components' log: a tree of contexts and entries (LogNode), the stack
// of open contexts over it (ContextLog) and the locked LogSink every
// component keeps (SyncLog).
//
// A component's method clears the log, opens a context named after itself,
// records its inputs and outcome, and closes the context; callers read the
// result as indented text, XML or HTML. With a debug file set, every entry
// is also appended to that file as a line while it happens.
//
// The classes are declared with the core; their code needs the multi-form
// text and is compiled into complib_charset.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "complib/core/lib_object.h"
#include "complib/core/lock_section.h"
#include "complib/core/log_sink.h"

namespace complib {

class MultiFormText;
class PtrArray;
class TextBuffer;

// One node of the log tree. Kinds: 'C' context (tag and children), 'E'
// error, 'I' information, 'X' raw text (text only), 'T' tag and value.
// A node owns its tag, text and children.
class LogNode : public LibObject {
 public:
  static constexpr int kMaxChildren = 10000;

  // No children array, kind 'I', no tag, no text.
  LogNode();
  ~LogNode() override;
  LogNode(const LogNode&) = delete;
  LogNode& operator=(const LogNode&) = delete;

  // A new node; null when memory is short.
  static LogNode* create();

  // The setters replace tag and text with fresh copies of their arguments
  // (a null argument leaves that part absent). Each reports whether every
  // part the kind needs exists.
  // A context: existing children deleted (or an empty array made), no text.
  bool setContext(const char* name);
  bool setError(const char* text);
  bool setInfo(const char* text);
  bool setRaw(const char* text);
  bool setTagValue(const char* tag, const char* value);

  char kind() const { return kind_; }
  bool isContext() const { return kind_ == 'C'; }
  // Null when absent.
  const TextBuffer* tag() const { return tag_; }
  const TextBuffer* text() const { return text_; }
  int childCount() const;
  LogNode* childAt(int i) const;
  // A children array exists and holds fewer than kMaxChildren nodes.
  bool canAddChild() const;
  // Appends the node, which the tree then owns; when the append fails the
  // node is deleted and false returned.
  bool addChild(LogNode* node);
  // Removes and deletes the last child when it is a context without
  // children.
  void pruneEmptyLastChild();
  // Tag, text and children freed; the children array kept, empty.
  void releaseContents();
  // Tag, text, children and the array freed.
  void deleteContents();

  // Renderers; each appends to out. Indent is 2 blanks per depth (XML and
  // text), lines end in CR LF.
  //
  // XML: 'E' <error>text</error>, 'I' <info>text</info>, 'T' <tag>value</tag>,
  // 'C' <tag> children </tag>, 'X' the text verbatim. A text holding LF,
  // TAB, '&', '<' or '>' goes into CDATA sections, every "]]>" split across
  // two sections; bytes XML cannot carry (C0 controls other than TAB, LF
  // and CR, malformed UTF-8, U+FFFE and U+FFFF) become U+FFFD; characters
  // that cannot stand in an XML name become '_' in tags. So the rendering
  // is a well-formed document whatever the entries held, apart from raw
  // texts, which are the caller's own markup.
  void renderXml(TextBuffer& out, int depth) const;
  // HTML, no indent: texts and tags XML-escaped, "<br>\r\n" after each
  // entry, contexts as "tag:<blockquote>\r\n" children "</blockquote>\r\n".
  void renderHtml(TextBuffer& out) const;
  // Text: entries as their text, 'T' as "tag: value", contexts as "tag:"
  // then the children one level deeper, then "--tag". Bytes as given.
  void renderText(TextBuffer& out, int depth) const;

  // Whether the XML rendering puts the text into CDATA: it holds LF, TAB,
  // '&', '<' or '>' (CR alone does not count). False for null.
  static bool needsCdata(const char* text);

 private:
  void freeParts();
  bool replaceParts(const char* tag, const char* text);

  PtrArray* children_ = nullptr;
  char kind_ = 'I';
  TextBuffer* tag_ = nullptr;
  TextBuffer* text_ = nullptr;
};

// The tree and the stacks of open contexts, one stack per thread. Every
// stack begins at the root context "FerrowindLog", which is never popped;
// the last element is the calling thread's innermost open context. So
// threads that share a log keep their contexts apart: each thread's entries
// go into the context it opened last, and its leave closes that context,
// whatever the other threads opened in between. A thread's contexts hang
// below the innermost context of its own stack (below the root for its
// first); the tree holds every thread's.
class ContextLog {
 public:
  static constexpr const char* kRootName = "FerrowindLog";

  ContextLog();
  ~ContextLog();
  ContextLog(const ContextLog&) = delete;
  ContextLog& operator=(const ContextLog&) = delete;

  // Drops the whole tree and starts a new root; every thread's stack is
  // back at the root.
  void reset();
  // A new context below the innermost one, then innermost itself. False
  // when the innermost context is full (kMaxChildren) or memory is short;
  // such a refused context is counted, and the leave that matches it pops
  // nothing. While a refused context is open, contexts entered inside it
  // are refused too.
  bool enter(const char* name);
  // Closes the innermost context (never the root, nor anything for a
  // refused enter). Afterwards, when a context other than the root is
  // innermost, an empty context just left is dropped from the tree; one
  // directly below the root stays.
  void leave();
  // Entries of the innermost context; false (nothing added) when it is
  // full or memory is short.
  bool addError(const char* text);
  bool addInfo(const char* text);
  bool addRaw(const char* text);
  bool addTagValue(const char* tag, const char* value);

  // The whole tree from the root, appended to out.
  void renderXml(TextBuffer& out) const;
  void renderText(TextBuffer& out) const;
  void renderHtml(TextBuffer& out) const;

  // The calling thread's open contexts including the root (0 only when the
  // root could not be made), and its refused enters not yet left.
  int openCount() const;
  int refusedCount() const;
  const LogNode* root() const { return root_; }

  // The calling thread's debug-file depth (SyncLog's), kept with its stack
  // and reset with the tree.
  std::int32_t debugDepth() const;
  void setDebugDepth(std::int32_t depth);

 private:
  // One thread's open contexts below the root, its refused enters and its
  // debug depth. A thread back at the root with nothing counted has none.
  struct Lane {
    std::thread::id thread;
    std::vector<LogNode*> open;
    int refused = 0;
    std::int32_t debugDepth = 0;
  };

  void startRoot();
  const Lane* findLane() const;
  // The calling thread's lane, made when missing; null when memory is short.
  Lane* laneForWrite();
  void dropLaneIfIdle(const Lane* lane);
  LogNode* innermost() const;
  bool addEntry(LogNode* node, bool made);

  LogNode* root_ = nullptr;
  std::vector<Lane> lanes_;
};

// The locked log of a component. Every slot holds the object's own lock
// for its whole work, debug-file line included; the path operations take
// it too. Threads that share one log keep their contexts apart (see
// ContextLog): enter/leave pairs of different threads may interleave.
//
// logData trims the tag (blanks, tabs, CR, LF) and turns every inner blank
// into '_'; an empty tag gives false and logs nothing; a null value is
// logged as "(NULL)". Every other slot reports true: a tree that is full
// or short of memory drops the entry quietly.
//
// Debug file: with a path set, logError/logInfo write "text\n", logData
// "tag: value\n", enterContext "name:\n", leaveContext "(leaveContext)\n",
// each after 4 blanks per open context (the calling thread's debug depth,
// which counts every enter, refused ones too, and never goes below 0). logRaw writes nothing.
// The file is opened in append mode for every line and closed again; a
// line whose file cannot be opened is skipped.
class SyncLog : public LogSink, public LockSection {
 public:
  SyncLog();
  ~SyncLog() override;
  SyncLog(const SyncLog&) = delete;
  SyncLog& operator=(const SyncLog&) = delete;

  // Each empties out first.
  void renderXml(TextBuffer& out) override;
  void renderHtml(TextBuffer& out) override;
  void renderText(TextBuffer& out) override;
  // Renders the tree as XML and writes it as the whole file (atomically,
  // through the file boundary); false for an empty path or a failed write.
  bool saveXmlFile(std::uint32_t reserved, const char* pathUtf8) override;
  bool logError(const char* text) override;
  bool logInfo(const char* text) override;
  bool logRaw(const char* text) override;
  // Empties the tree and sets the debug depth to 0.
  bool clearLog() override;
  bool enterContext(const char* name, int flag) override;
  bool leaveContext() override;
  bool logData(const char* tag, const char* value) override;

  // A non-empty path switches the debug file on (a copy is kept); an empty
  // one switches it off.
  void setDebugLogFilePath(const MultiFormText& path);
  // The kept path, or an emptied out when there is none.
  void getDebugLogFilePath(MultiFormText& out);

  // The calling thread's debug depth.
  int debugDepth();
  // The tree, for callers holding the lock.
  const ContextLog& contexts() const { return contexts_; }

 private:
  void writeDebugLine(const char* first, const char* second, const char* third);

  ContextLog contexts_;
  MultiFormText* debugPath_ = nullptr;
};

}  // namespace complib
