/*
 * Answers permission queries from fields that default to all granted, and counts every query in
 * one shared counter. Requests only append their name to a log and never change the answers, so a
 * test calls set to simulate a grant.
 */
#include "platform/fake/permissions.h"

namespace platform::fake {

bool FakePermissions::accessibility_trusted() {
  std::lock_guard lock(mutex_);
  ++checks_;
  return accessibility_;
}

void FakePermissions::prompt_accessibility() {
  std::lock_guard lock(mutex_);
  // A prompt or request adds no check, and a check adds no request.
  requests_.push_back("accessibility");
}

bool FakePermissions::input_monitoring_granted() {
  std::lock_guard lock(mutex_);
  ++checks_;
  return input_monitoring_;
}

void FakePermissions::request_input_monitoring() {
  std::lock_guard lock(mutex_);
  requests_.push_back("input_monitoring");
}

MicrophoneAuthorization FakePermissions::microphone_authorization() {
  std::lock_guard lock(mutex_);
  ++checks_;
  return microphone_;
}

void FakePermissions::request_microphone() {
  std::lock_guard lock(mutex_);
  requests_.push_back("microphone");
}

void FakePermissions::set(bool accessibility, bool input_monitoring, MicrophoneAuthorization microphone) {
  std::lock_guard lock(mutex_);
  accessibility_ = accessibility;
  input_monitoring_ = input_monitoring;
  microphone_ = microphone;
}

std::vector<std::string> FakePermissions::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakePermissions::checks() const {
  std::lock_guard lock(mutex_);
  return checks_;
}

}  // namespace platform::fake
