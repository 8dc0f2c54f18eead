// WebKitGTK's web process aborts when a WebCodecs encoder or decoder (or its support question)
// is the page's first use of media; a media element's format question first sets its media
// engine up.

let mediaTouched = false;

export function touchMedia(): void {
  if (mediaTouched) return;
  mediaTouched = true;
  try {
    document.createElement('video').canPlayType('video/mp4');
  } catch {
    // Nothing to set up without media elements.
  }
}
