/*
 * Runs a nested message loop for one window on the window's own thread. The loop ends when
 * EndModalLoop ends the window's frame, when the window is destroyed, or when WM_QUIT arrives.
 * Each message is first offered to PreTranslateMessage of its target and that target's ancestors,
 * and is translated and dispatched only if none of them takes it. The frame lives on the thread's
 * queue, so EndModalLoop and IsInModalLoop reach it through the queue of the window's thread.
 */
#include "beamora/ui/ModalLoop.h"

#include <limits>

#include "ThreadQueue.h"
#include "WindowTable.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::ui {

int RunModalLoop(HWND hwnd) {
  // Only the window's own thread can run its loop, because the frame sits on that thread's queue
  // and is pumped from it; any other caller gets -1.
  if (!IsWindow(hwnd) || GetWindowThreadId(hwnd) != GetCurrentThreadId()) return -1;
  auto queue = detail::CurrentQueueCreate();
  detail::ThreadQueue::ModalFrame* frame = queue->PushModal(hwnd);
  const detail::RetrieveFilter filter;
  int result = -1;
  while (true) {
    // The sequence is read before the checks, so anything that arrives between them and the wait
    // makes WaitForChange return at once instead of sleeping past it.
    const uint64_t seen = queue->Sequence();
    if (queue->ModalEnded(frame, &result)) break;
    if (!IsWindow(hwnd)) {
      result = -1;
      break;
    }
    MSG msg;
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      queue->WaitForChange(seen, std::numeric_limits<uint64_t>::max(), filter);
      continue;
    }
    if (msg.message == WM_QUIT) {
      // Every enclosing loop must see the quit too.
      PostQuitMessage(static_cast<int>(msg.wParam));
      result = -1;
      break;
    }
    if (!WalkPreTranslateTree(&msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  // Reached on every break, so no frame outlives its loop.
  queue->PopModal(frame);
  return result;
}

bool EndModalLoop(HWND hwnd, int result) {
  auto queue = detail::QueueOfThread(GetWindowThreadId(hwnd));
  // EndModal also succeeds when no loop for hwnd is running: the result is stored, and the next
  // RunModalLoop for hwnd returns it at once.
  return queue && IsWindow(hwnd) && queue->EndModal(hwnd, result);
}

bool IsInModalLoop(HWND hwnd) {
  auto queue = detail::QueueOfThread(GetWindowThreadId(hwnd));
  return queue && queue->InModal(hwnd);
}

bool WalkPreTranslateTree(MSG* msg) {
  // From the target up through its parents; a top-level window ends the walk.
  for (HWND h = msg->hwnd; h; h = GetAncestor(h, GA_PARENT)) {
    if (WindowObject* object = GetWindowObject(h); object && object->PreTranslateMessage(msg))
      return true;
  }
  return false;
}

}  // namespace beamora::ui
