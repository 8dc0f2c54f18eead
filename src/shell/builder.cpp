/*
 * Setters that record what `run` will use, each returning the builder so calls chain; plugin names
 * accumulate, while the other setters keep only their latest value.
 */
#include "shell/builder.h"

namespace shell {

Builder& Builder::plugin(std::string name) {
  plugins_.push_back(std::move(name));
  return *this;
}

Builder& Builder::register_scheme(std::string scheme, SchemeHandler handler) {
  // A second handler for the same scheme replaces the first.
  schemes_[std::move(scheme)] = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

Builder& Builder::body_files(BodyFilePolicy policy) {
  body_files_ = std::move(policy);
  return *this;
}

}  // namespace shell
