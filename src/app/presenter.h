// The window's handlers, written against the View interface and free of any
// toolkit: the lesson lookup, the list export and the small notices.
#pragma once

#include "app/settings.h"
#include "app/view.h"
#include "text/text.h"

namespace kelvora::app {

class Presenter {
 public:
  Presenter(View& view, Settings settings);

  void windowCreated();    // status "就绪！"
  void addressChanged();   // removes all rows, disables exportButton
  void addressPressed();   // left button pressed in addressBox: empties it
  void lookupLesson();     // fetchButton
  void exportList();       // exportButton
  void batchClicked();     // notice that batch download is not public
  void exitClicked();      // ends the process with code 0
  void aboutSelected();    // information box with the title and version
  void contactSelected();  // opens the contact page

 private:
  View& view_;
  Settings settings_;
};

}  // namespace kelvora::app
