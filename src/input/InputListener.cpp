/*
 * Carries global input from the platform's input source to the delegate. start picks a source,
 * sets the main queue and starts the source with a callback that runs onEvent on its helper
 * thread. onEvent answers pass or swallow at once, puts the event in the shared inbox and posts
 * one block per queued event, where deliverNext takes the oldest and dispatch calls the delegate.
 * Posted blocks hold only a weak_ptr to the inbox, so a block that outlives the inbox does
 * nothing. stop takes the source out first, waits for it, then delivers what the inbox still
 * holds.
 */
#include "input/InputListener.h"

#include <string>

#include "platform/Log.h"
#include "platform/Platform.h"

// A function-local static built with no configured source, so each of its starts looks up the
// platform's source afresh.
InputListener& InputListener::getInstance() {
  static InputListener instance;
  return instance;
}

InputListener::InputListener(platform::InputSource* source) : configuredSource_(source) {}

InputListener::~InputListener() { stop(); }

void InputListener::start() {
  // Already started: source_ stays non-null from a successful start until stop, even after the
  // helper thread ended on its own.
  if (source_.load() != nullptr) return;
  platform::InputSource* source = configuredSource_ != nullptr ? configuredSource_ : platform::inputSource();
  if (source == nullptr) {
    HPLog("input: no global input on this platform");
    return;
  }
  // Set before the source starts, because the callback may run onEvent, which posts to queue_, as
  // soon as the source is running.
  queue_ = &platform::mainQueue();
  std::string whyNot;
  if (!source->start([this](const platform::InputEvent& event) { return onEvent(event); }, whyNot)) {
    // Without global input the middle button does nothing; this line is the user's only clue.
    HPLog(whyNot);
    return;
  }
  // Stored only after the source started, so a failed start leaves the listener stopped and a
  // later start tries again.
  source_.store(source);
  // Reset to wheel passing and motion wanted, so wheelPolicyChanged sends only what the delegate's
  // answers change; with no delegate set, nothing is sent.
  wheelSwallowed_ = false;
  motionWanted_ = true;
  wheelPolicyChanged();
}

void InputListener::wheelPolicyChanged() {
  platform::InputSource* source = source_.load();
  if (source == nullptr) return;
  InputListenerDelegate* delegate = delegate_.load();
  const bool swallow = delegate != nullptr && !delegate->shouldForwardScrollWheel();
  if (swallow != wheelSwallowed_) {
    wheelSwallowed_ = swallow;
    source->setWheelSwallowed(swallow);
  }
  const bool motion = delegate == nullptr || delegate->wantsMouseMoved();
  if (motion != motionWanted_) {
    motionWanted_ = motion;
    source->setMotionWanted(motion);
  }
}

void InputListener::stop() {
  // The exchange lets only one caller go on to stop the source; a second stop, or one on a
  // listener never started, returns here.
  platform::InputSource* source = source_.exchange(nullptr);
  if (source == nullptr) return;
  source->stop();
  // Everything the helper thread handed over before it ended still reaches the delegate, now; the
  // blocks it posted for them will find the inbox empty.
  std::deque<platform::InputEvent> left;
  {
    std::lock_guard lock(inbox_->mutex);
    // Swapping under the lock empties the inbox in one step, so blocks already posted find nothing
    // and no event is delivered twice.
    left.swap(inbox_->events);
  }
  for (const platform::InputEvent& event : left) dispatch(event);
}

void InputListener::stopHelperThread() {
  // Only a request: source_ stays set, so helperThread() stays true and start does nothing until
  // stop.
  if (platform::InputSource* source = source_.load()) source->requestStop();
}

bool InputListener::onEvent(const platform::InputEvent& event) {
  // The answer is settled before the inbox lock is taken and is returned even when the event
  // itself is dropped below.
  const bool pass = decide(event);
  const bool motion = event.type == platform::InputEventType::MouseMoved;
  {
    std::lock_guard lock(inbox_->mutex);
    if (motion) {
      // A motion right behind a waiting motion is dropped without posting a block; for example a
      // new motion on [KeyDown, MouseMoved] leaves the inbox as it was.
      if (!inbox_->events.empty() && inbox_->events.back().type == platform::InputEventType::MouseMoved) {
        return pass;
      }
      // Nothing waits that could make the delegate want motion before this one would reach it: a start
      // reads the pointer itself, after every motion it came before.
      InputListenerDelegate* delegate = delegate_.load();
      if (inbox_->events.empty() && delegate != nullptr && !delegate->wantsMouseMoved()) return pass;
    }
    inbox_->events.push_back(event);
  }
  // One block per queued event; the inbox keeps the order, so each block takes the oldest event,
  // not necessarily the one that posted it.
  queue_->post([weak = std::weak_ptr<Inbox>(inbox_), this] {
    if (weak.lock()) deliverNext();
  });
  return pass;
}

bool InputListener::decide(const platform::InputEvent& event) const {
  // This only sets what onEvent returns to the source; swallowed events are still queued for the
  // delegate.
  switch (event.type) {
    case platform::InputEventType::OtherMouseDown:
    case platform::InputEventType::OtherMouseUp:
      // The middle button never reaches the applications, whether or not an effect is shown.
      return event.buttonNumber != kMiddleButton;
    case platform::InputEventType::ScrollWheel: {
      InputListenerDelegate* delegate = delegate_.load();
      return delegate == nullptr || delegate->shouldForwardScrollWheel();
    }
    default:
      return true;
  }
}

void InputListener::deliverNext() {
  platform::InputEvent event;
  {
    std::lock_guard lock(inbox_->mutex);
    // Empty once stop has taken the remaining events, so late blocks deliver nothing.
    if (inbox_->events.empty()) return;
    event = inbox_->events.front();
    inbox_->events.pop_front();
  }
  dispatch(event);
}

void InputListener::dispatch(const platform::InputEvent& event) {
  InputListenerDelegate* delegate = delegate_.load();
  // With no delegate the event is taken from the inbox and dropped.
  if (delegate == nullptr) return;
  switch (event.type) {
    case platform::InputEventType::MouseMoved:
      delegate->onMouseMoved();
      break;
    case platform::InputEventType::KeyDown:
      delegate->onKeyDown(event.keyCode);
      break;
    case platform::InputEventType::KeyUp:
      delegate->onKeyUp(event.keyCode);
      break;
    case platform::InputEventType::ScrollWheel:
      delegate->onScrollWheel(event.deltaY);
      break;
    case platform::InputEventType::OtherMouseDown:
      // Only the middle button reaches the delegate; other button numbers are queued but ignored
      // here.
      if (event.buttonNumber == kMiddleButton) delegate->onMiddleButtonDown();
      break;
    case platform::InputEventType::OtherMouseUp:
      if (event.buttonNumber == kMiddleButton) delegate->onMiddleButtonUp();
      break;
  }
}
