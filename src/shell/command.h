// One command as a row: its name, the thread it runs on, how its arguments are decoded and
// its body. A module lists its rows beside the bodies; the program's command handler
// gathers the rows and selects one by name.
//
//   command("remember_local_video", Runs::kMain, remember_local_video, text("fileId"), text("videoId"))
//
// decodes "fileId", then "videoId" (the first failure is the answer and the body does not
// run) and calls `remember_local_video(app, file_id, video_id)`.
#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "shell/invoke.h"
#include "shell/json.h"

namespace shell {

class App;

// Where a command runs: on the calling (main) thread, answered before the handler returns;
// as a task on a worker thread that may block; or in order: on the program's long-lived
// ordered threads, one such command at a time per lane in the order the page asked (for bodies
// that must never overlap, or that start children which end with the thread that started
// them). A row's lane is the value of its `lane_key` argument (one lane for all when it has
// none), so commands for different ids run side by side.
enum class Runs { kMain, kTask, kInOrder };

// A body's answer: the result, or a short sentence for the user.
using CommandResult = std::expected<Json, std::string>;

struct Command {
  std::string_view name;
  Runs runs = Runs::kTask;
  // Decodes the arguments and runs the body; does not answer.
  std::function<CommandResult(App&, const Invoke&)> run;
  // The body answers later through the `Answer` it was given; only a failure that `run`
  // returns (an argument that did not decode) is answered at once.
  bool answers_later = false;
  // For a `kInOrder` row: the text argument that names its lane, if any.
  std::string_view lane_key{};

  Command in_lane_of(std::string_view key) && {
    lane_key = key;
    return std::move(*this);
  }
};

// Answers the page with `result`: its value, or its sentence as the failure.
inline void answer(const Responder& responder, const CommandResult& result) {
  if (result) {
    responder.resolve(*result);
  } else {
    responder.reject(result.error());
  }
}

// How a body that answers later gives its answer, once, from any thread.
using Answer = std::function<void(CommandResult)>;

// The answer of a command whose body this build does not have.
inline constexpr std::string_view kNotAvailable = "Not available in this build.";

// One named argument and its decoder; decoding failures read
// "invalid args `key` for command `name`: reason".
template <class T>
struct Arg {
  std::string_view key;
  std::expected<T, std::string> (*decode)(const Args& args, std::string_view key);
};

inline Arg<std::string> text(std::string_view key) {
  return {key, [](const Args& args, std::string_view k) { return args.text(k); }};
}
inline Arg<bool> boolean(std::string_view key) {
  return {key, [](const Args& args, std::string_view k) { return args.boolean(k); }};
}
// Missing or null is absent.
inline Arg<std::optional<std::string>> optional_text(std::string_view key) {
  return {key, [](const Args& args, std::string_view k) { return args.optional_text(k); }};
}
inline Arg<std::optional<bool>> optional_boolean(std::string_view key) {
  return {key, [](const Args& args, std::string_view k) { return args.optional_boolean(k); }};
}
// A progress channel the page created for the call; its message count travels with the answer.
inline Arg<Channel> channel(std::string_view key) {
  return {key, [](const Args& args, std::string_view k) { return args.channel(k); }};
}

namespace detail {

// Flags and numbers by value, everything else by reference to const.
template <class T>
using BodyParam = std::type_identity_t<std::conditional_t<std::is_scalar_v<T>, T, const T&>>;

template <class T>
bool decode_into(const Args& decoder, const Arg<T>& arg, std::optional<T>& value, std::string& failure) {
  auto decoded = arg.decode(decoder, arg.key);
  if (!decoded) {
    failure = std::move(decoded.error());
    return false;
  }
  value.emplace(std::move(*decoded));
  return true;
}

// Decodes `args` from `invoke` and hands the values to `run`.
template <class... T, size_t... I, class Run>
CommandResult decode_and_run(const Invoke& invoke, const std::tuple<Arg<T>...>& args,
                             std::index_sequence<I...>, Run&& run) {
  const Args decoder(invoke);
  std::tuple<std::optional<T>...> values;
  std::string failure;
  // Left to right, stopping at the first failure.
  if (!(decode_into(decoder, std::get<I>(args), std::get<I>(values), failure) && ...))
    return std::unexpected(std::move(failure));
  return run(*std::get<I>(values)...);
}

}  // namespace detail

// A command whose body takes the decoded arguments, in the order given.
template <class... T>
Command command(std::string_view name, Runs runs, CommandResult (*body)(App&, detail::BodyParam<T>...),
                Arg<T>... args) {
  return Command{name, runs,
                 [body, args = std::tuple<Arg<T>...>(std::move(args)...)](App& app, const Invoke& invoke) {
                   return detail::decode_and_run<T...>(
                       invoke, args, std::index_sequence_for<T...>{},
                       [&](detail::BodyParam<T>... values) { return body(app, values...); });
                 }};
}

// A command on the main thread whose body answers later (when a reply it waits for without
// blocking has come), through the `Answer` it is given.
template <class... T>
Command command_answered_later(std::string_view name, void (*body)(App&, Answer, detail::BodyParam<T>...),
                               Arg<T>... args) {
  Command row{
      name, Runs::kMain,
      [body, args = std::tuple<Arg<T>...>(std::move(args)...)](App& app, const Invoke& invoke) {
        return detail::decode_and_run<T...>(
            invoke, args, std::index_sequence_for<T...>{},
            [&](detail::BodyParam<T>... values) -> CommandResult {
              body(
                  app,
                  [responder = invoke.responder](const CommandResult& result) { answer(responder, result); },
                  values...);
              return nullptr;
            });
      }};
  row.answers_later = true;
  return row;
}

// A command whose body takes the whole request: a raw-bytes payload and the request headers,
// or whatever JSON the page sent.
inline Command command(std::string_view name, Runs runs, CommandResult (*body)(App&, const InvokeRequest&)) {
  return Command{name, runs, [body](App& app, const Invoke& invoke) { return body(app, invoke.request); }};
}

}  // namespace shell
