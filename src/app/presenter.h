// The window's handlers, written against the View interface and free of any
// toolkit: the lesson lookup, the list export and the small notices.
//
// A lookup runs on a worker thread of its own; the worker hands the progress
// text and the outcome to the interface thread through the view's
// postToInterface, so the window keeps painting, moving and closing while the
// network is slow. One lookup at a time: "获取" is ignored while one runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/control_table.h"
#include "app/lesson_lookup.h"
#include "app/settings.h"
#include "app/view.h"
#include "text/text.h"
#include "web/fetch.h"

namespace kelvora::app {

// How a lookup is made: lookUpLesson, or a stand-in in tests.
using LookupFunction = std::function<LookupOutcome(const text::Text& address, const Settings& settings,
                                                   const std::function<void()>& beforeFirstRequest,
                                                   const web::Cancellation* cancel)>;

// How long closing waits for a cancelled lookup's worker before the process
// may end without it: short enough that closing takes under a second.
inline constexpr std::chrono::milliseconds kClosePatience{800};

class Presenter {
 public:
  Presenter(View& view, Settings settings, LookupFunction lookup = &lookUpLesson);
  // Closes (see close) when that has not happened yet.
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  void windowCreated();   // status "就绪！"
  void addressChanged();  // removes all rows, disables exportButton
  void addressPressed();  // left button pressed in addressBox: empties it
  // A push button or a menu item of the control table was chosen.
  void run(Command command);

  // The window is going away. Cancels a running lookup and waits up to
  // `patience` for its worker; nothing reaches the view afterwards. True
  // when no worker is left running; false when one is still blocked (the
  // process then ends without waiting for it).
  bool close(std::chrono::milliseconds patience = kClosePatience);

  // A lookup has been started and its outcome not yet shown.
  bool lookupRunning() const { return job_ != nullptr; }
  // The lookup has ended while one of the user's boxes was open; its outcome
  // is shown once that box is dismissed.
  bool outcomeWaiting() const { return waiting_.has_value(); }

 private:
  struct Job;

  void lookupLesson();     // fetchButton
  void exportList();       // exportButton
  void batchClicked();     // notice that batch download is not public
  void exitClicked();      // ends the process with code 0
  void aboutSelected();    // information box with the title and version
  void contactSelected();  // opens the contact page

  // On the interface thread: the worker's progress and outcome.
  void lookupStarted(const Job& job);
  void lookupEnded(const Job& job, LookupOutcome outcome);
  void showOutcome(const LookupOutcome& outcome);
  // Every box goes through here, so that an outcome arriving while one is
  // open waits for it.
  void showMessage(const text::Text& text, MessageIcon icon, const text::Text& title);

  View& view_;
  Settings settings_;
  LookupFunction lookup_;
  std::shared_ptr<Job> job_;
  std::thread worker_;
  std::optional<LookupOutcome> waiting_;
  int boxesOpen_ = 0;
  bool closed_ = false;
};

}  // namespace kelvora::app
