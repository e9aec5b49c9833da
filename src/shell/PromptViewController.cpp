/*
 * Shows the permission page in a web view and answers its requests through the bridge's prompt
 * handler. When no delegate was given, the member no-op delegate is used instead, so the handler
 * always receives a real object.
 */
#include "shell/PromptViewController.h"

#include "shell/MainViewController.h"

PromptViewController::PromptViewController(platform::WebWindow& view, bridge::PromptActions* delegate)
    : view_(view), delegate_(delegate) {}

void PromptViewController::viewDidLoad() {
  view_.setPromptHandler(
      [this](const std::string& message, const std::string& defaultText) { return answer(message, defaultText); });
  loadWebApplication();
}

void PromptViewController::loadWebApplication() { loadBundlePage(view_, "prompt"); }

std::string PromptViewController::answer(const std::string& message, const std::string& defaultText) {
  return bridge::handlePromptRequest(message, defaultText, delegate_ != nullptr ? *delegate_ : none_);
}
