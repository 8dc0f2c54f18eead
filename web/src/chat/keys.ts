/** Enter sends, but not with Shift and not while an input method is composing a character. */
export function sendsOnEnter(e: { key: string; shiftKey: boolean; isComposing?: boolean; keyCode?: number }): boolean {
  // WebKit reports keys that belong to a composition as keyCode 229, sometimes without isComposing.
  return e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229;
}
