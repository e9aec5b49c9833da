/*
 * Loads the settings page into a web view and answers the page's prompt requests by passing each
 * one to the bridge's settings handler, with this controller acting as the actions object.
 * viewDidLoad installs the prompt handler before it loads the page, so the page's first request
 * already has somewhere to go. Each action forwards to a collaborator given at construction: the
 * analytics seam, the shell's URL opener and the optional update-status callback. The version
 * comes from the bundle.
 */
#include "shell/MainViewController.h"

#include <cstdio>
#include <optional>

#include "platform/Bundle.h"
#include "platform/Log.h"

const std::string feedbackUrl = "https://halopoint.app/feedback";
const std::string privacyPolicyLink = "https://halopoint.app/privacy";
const std::string eulaLink = "https://halopoint.app/license";
const std::string supportLink = "https://halopoint.app/support";

void loadBundlePage(platform::WebWindow& view, const std::string& name) {
  const std::optional<std::string> path = platform::pathForResource(name, "html", "app");
  if (!path) {
    HPLog("Unable to load bundle resource");
    return;
  }
  // The whole file is read into memory in 8 KiB chunks. Binary mode keeps the bytes exactly as
  // they are in the file.
  std::string html;
  std::FILE* file = std::fopen(path->c_str(), "rb");
  if (file == nullptr) {
    HPLog("Unable to load bundle resource");
    return;
  }
  char buffer[8192];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) html.append(buffer, n);
  // The error flag has to be read before fclose, because the stream is gone after it. Without this
  // check, a read error partway through would load a truncated page.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    HPLog("Unable to load bundle resource");
    return;
  }
  // The base is everything before the last slash, so "/x/app/index.html" gives "/x/app". The
  // page's relative references then resolve beside the page itself.
  const size_t slash = path->rfind('/');
  if (slash == std::string::npos) {
    HPLog("Unable to obtain path to resource");
    return;
  }
  view.loadHTML(html, path->substr(0, slash));
}

MainViewController::MainViewController(platform::WebWindow& view, shell::Analytics& analytics, platform::Shell& shell,
                                       std::function<std::string()> updateStatus)
    : view_(view), analytics_(analytics), shell_(shell), updateStatus_(std::move(updateStatus)) {}

void MainViewController::viewDidLoad() {
  // The lambda captures `this`, so the controller must outlive every request the view can still
  // make.
  view_.setPromptHandler(
      [this](const std::string& message, const std::string& defaultText) { return answer(message, defaultText); });
  loadWebApplication();
}

void MainViewController::loadWebApplication() { loadBundlePage(view_, "index"); }

std::string MainViewController::answer(const std::string& message, const std::string& defaultText) {
  return bridge::handleSettingsRequest(message, defaultText, *this);
}

std::string MainViewController::getVersion() { return platform::bundleVersion(); }
// With no callback, the result is "", which is the same answer as "the last update did not fail".
std::string MainViewController::getUpdateStatus() { return updateStatus_ ? updateStatus_() : std::string(); }
int32_t MainViewController::getOptIn() { return analytics_.getOptIn(); }
int32_t MainViewController::setOptIn(int32_t optIn) { return analytics_.setOptIn(optIn); }

void MainViewController::openLink(int32_t link) {
  const std::string* url = nullptr;
  switch (link) {
    case bridge::kLinkFeedback: url = &feedbackUrl; break;
    case bridge::kLinkSupport: url = &supportLink; break;
    case bridge::kLinkPrivacyPolicy: url = &privacyPolicyLink; break;
    case bridge::kLinkLicenseAgreement: url = &eulaLink; break;
    // Unknown link codes leave here, before anything is recorded or opened.
    default: return;
  }
  // The event is recorded before the URL is handed to the shell.
  analytics_.addLinkEvent(link);
  shell_.openURL(*url);
}

void MainViewController::addOnboardingEvent() { analytics_.addOnboardingEvent(); }
