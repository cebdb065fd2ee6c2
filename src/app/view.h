// The window as the presenter sees it: every operation the handlers need,
// and nothing of any toolkit. The Qt window, the native Windows window and
// the tests' recording fake implement it.
#pragma once

#include <functional>

#include "app/control_table.h"
#include "text/text.h"

namespace kelvora::app {

using text::Text;

// The icon of a message box: the information icon or the stop (error) icon.
enum class MessageIcon { information, error };

class View {
 public:
  virtual ~View() = default;

  // Text of an edit box (addressBox or one of the five read-only boxes).
  virtual Text boxText(Control box) const = 0;
  // Writes an edit box. Every write counts as a text change of that box, as a
  // keystroke does; for addressBox the view then calls the presenter's
  // addressChanged.
  virtual void setBoxText(Control box, const Text& text) = 0;
  virtual void setStatusText(const Text& text) = 0;
  // Shows a box with the text, the icon, the title and one OK button, modal
  // for the whole application; returns when the user dismisses it. The
  // interface thread keeps handling the window's queued work meanwhile.
  virtual void showMessage(const Text& text, MessageIcon icon, const Text& title) = 0;
  // downloadList: number of rows, a cell by 0-based row and column, clearing.
  virtual int rowCount() const = 0;
  virtual Text cellText(int row, int column) const = 0;
  virtual void removeAllRows() = 0;
  virtual void setControlEnabled(Control control, bool enabled) = 0;
  // Opens a web address in the user's default browser; failures are silent.
  virtual void openAddress(const Text& address) = 0;
  // Ends the process at once with the exit code.
  virtual void exitProcess(int code) = 0;
  // Queues `task` to run on the interface thread after the work already
  // queued there, also inside a message box's loop. Callable from any
  // thread. Tasks still queued when the view is destroyed never run.
  virtual void postToInterface(std::function<void()> task) = 0;
};

}  // namespace kelvora::app
