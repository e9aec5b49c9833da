#pragma once
// The permission window's content: our page "prompt" in a web view; its answer goes to the delegate.

#include <string>

#include "platform/Shell.h"
#include "shell/Bridge.h"

class PromptViewController {
 public:
  // `delegate` may be null: the page's answer then does nothing.
  PromptViewController(platform::WebWindow& view, bridge::PromptActions* delegate);

  void viewDidLoad();
  void loadWebApplication();
  std::string answer(const std::string& message, const std::string& defaultText);

 private:
  class NoDelegate final : public bridge::PromptActions {
   public:
    void acceptPrompt(bool) override {}
  };
  platform::WebWindow& view_;
  bridge::PromptActions* delegate_;
  NoDelegate none_;
};
