// Takes one MPEG-TS segment of a camera's playlist apart into its H.264 access units. ffmpeg
// copies the camera's video into the segments unchanged, one access unit per PES packet, so
// all that is needed is the program's video stream, each packet's presentation time, whether
// it starts a picture that needs no other (an IDR slice, or a unit the writer marked as a
// random access point: ffmpeg marks the recovery points of cameras that send no IDR) and the
// profile and level of its sequence parameters (the decoder's codec text). Anything else in
// the segment is skipped.

export interface AccessUnit {
  /** Presentation time in microseconds. */
  timestamp: number;
  key: boolean;
  /** The unit's NAL units in Annex B form. */
  data: Uint8Array;
}

export interface TsVideo {
  /** "avc1.PPCCLL" from the first sequence parameters, or null when the segment holds none. */
  codec: string | null;
  units: AccessUnit[];
}

const PACKET = 188;
const SYNC = 0x47;
const H264 = 0x1b;
const NAL_IDR = 5;
const NAL_SPS = 7;

/** The section of a PSI payload (after its pointer field), or null when it does not fit. */
function section(payload: Uint8Array): Uint8Array | null {
  const start = 1 + payload[0];
  if (start + 3 > payload.length) return null;
  const length = ((payload[start + 1] & 0x0f) << 8) | payload[start + 2];
  return payload.subarray(start, Math.min(payload.length, start + 3 + length));
}

/** The PMT's PID from a program association table, or -1. */
function pmtPid(payload: Uint8Array): number {
  const s = section(payload);
  if (!s || s[0] !== 0x00) return -1;
  for (let i = 8; i + 4 <= s.length - 4; i += 4) {
    const program = (s[i] << 8) | s[i + 1];
    if (program !== 0) return ((s[i + 2] & 0x1f) << 8) | s[i + 3];
  }
  return -1;
}

/** The PID of a program map table's H.264 stream, or -1 when it has none. */
function h264Pid(payload: Uint8Array): number {
  const s = section(payload);
  if (!s || s[0] !== 0x02 || s.length < 12) return -1;
  let i = 12 + (((s[10] & 0x0f) << 8) | s[11]);
  while (i + 5 <= s.length - 4) {
    if (s[i] === H264) return ((s[i + 1] & 0x1f) << 8) | s[i + 2];
    i += 5 + (((s[i + 3] & 0x0f) << 8) | s[i + 4]);
  }
  return -1;
}

function pts(b: Uint8Array, at: number): number {
  // 33 bits, beyond what 32-bit operators hold.
  const high = (b[at] >> 1) & 0x07;
  const low = ((b[at + 1] << 22) | ((b[at + 2] >> 1) << 15) | (b[at + 3] << 7) | (b[at + 4] >> 1)) >>> 0;
  return high * 2 ** 30 + low;
}

/** Whether an access unit holds an IDR slice, and its SPS's profile, constraints and level. */
function inspect(data: Uint8Array): { key: boolean; sps: Uint8Array | null } {
  let sps: Uint8Array | null = null;
  for (let i = 0; i + 3 < data.length; i++) {
    if (data[i] !== 0 || data[i + 1] !== 0 || data[i + 2] !== 1) continue;
    const type = data[i + 3] & 0x1f;
    if (type === NAL_SPS && i + 7 <= data.length) sps = data.subarray(i + 4, i + 7);
    // The first slice decides; the rest of the unit is picture data.
    if (type >= 1 && type <= NAL_IDR) return { key: type === NAL_IDR, sps };
    i += 3;
  }
  return { key: false, sps };
}

const hex = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');

/**
 * The H.264 access units of a segment; null when it carries no H.264 video (another codec,
 * or not a transport stream).
 */
export function demuxTs(bytes: Uint8Array): TsVideo | null {
  let pmt = -1;
  let video = -1;
  let codec: string | null = null;
  const units: AccessUnit[] = [];
  let parts: Uint8Array[] = [];
  let size = 0;
  let time: number | null = null;
  let randomAccess = false;

  const finish = () => {
    if (time !== null && size > 0) {
      const data = new Uint8Array(size);
      let at = 0;
      for (const p of parts) {
        data.set(p, at);
        at += p.length;
      }
      const { key, sps } = inspect(data);
      if (sps && codec === null) codec = `avc1.${hex(sps[0])}${hex(sps[1])}${hex(sps[2])}`;
      units.push({ timestamp: Math.round((time * 100) / 9), key: key || randomAccess, data });
    }
    parts = [];
    size = 0;
    time = null;
  };

  for (let at = 0; at + PACKET <= bytes.length; at += PACKET) {
    if (bytes[at] !== SYNC) return null;
    const pid = ((bytes[at + 1] & 0x1f) << 8) | bytes[at + 2];
    const start = (bytes[at + 1] & 0x40) !== 0;
    const control = (bytes[at + 3] >> 4) & 0x03;
    if (!(control & 0x01)) continue;
    let offset = at + 4;
    // The adaptation field's random access indicator.
    const marked = (control & 0x02) !== 0 && bytes[at + 4] > 0 && (bytes[at + 5] & 0x40) !== 0;
    if (control & 0x02) offset += 1 + bytes[at + 4];
    if (offset >= at + PACKET) continue;
    const payload = bytes.subarray(offset, at + PACKET);

    if (pid === 0 && start) {
      pmt = pmtPid(payload);
    } else if (pid === pmt && start && video < 0) {
      video = h264Pid(payload);
    } else if (pid === video) {
      if (start) {
        finish();
        // A PES header: start code, stream id, length, two flag bytes, header length.
        if (payload.length < 9 || payload[0] !== 0 || payload[1] !== 0 || payload[2] !== 1) continue;
        const headerEnd = 9 + payload[8];
        if ((payload[7] & 0x80) === 0 || headerEnd > payload.length) continue;
        time = pts(payload, 9);
        randomAccess = marked;
        const body = payload.subarray(headerEnd);
        parts.push(body);
        size += body.length;
      } else if (time !== null) {
        parts.push(payload);
        size += payload.length;
      }
    }
  }
  finish();
  return video < 0 ? null : { codec, units };
}
