/*
 * Wraps an inner formatter and passes each message text to mTap, marked as send or receive.
 * Outgoing text is tapped after formatting and incoming text before parsing, so input that the
 * inner formatter rejects has still been tapped.
 */
#include <zqf/api/formatters/TappedMessageFormatter.h>

namespace Api {

std::string TappedMessageFormatter::KeyValueListToString(const ZqKeyValueList& message, const ZqKeyValueList& context) {
  std::string text = mInner->KeyValueListToString(message, ZqKeyValueList());
  ZqKeyValueList tapped{{"type", "send"}, {"message", text}};
  if (context.HasKey("targets")) tapped.Add({"targets", context.Get("targets")});
  mTap(std::move(tapped));
  return text;
}

ZqKeyValueList TappedMessageFormatter::StringToKeyValueList(const std::string& text, const ZqKeyValueList& context) {
  ZqKeyValueList tapped = context;
  tapped.AddOrOverwrite({"type", "receive"});
  tapped.AddOrOverwrite({"message", text});
  mTap(std::move(tapped));
  return mInner->StringToKeyValueList(text, context);
}

}  // namespace Api
