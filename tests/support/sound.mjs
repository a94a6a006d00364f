// What a PulseAudio null sink heard (tests/sound/pulse.sh records its monitor
// as s16le, 48 kHz, stereo).
import { closeSync, openSync, readSync, statSync } from 'node:fs';

// Where the recording stands now.
export const soundMark = (file) => statSync(file).size;

// Seconds of signal above 1% of full scale recorded since `mark`.
export function heardSince(file, mark) {
  const length = Math.max(0, statSync(file).size - mark) & ~3;
  if (!length) return 0;
  const buf = Buffer.alloc(length);
  const fd = openSync(file, 'r');
  readSync(fd, buf, 0, length, mark);
  closeSync(fd);
  let loud = 0;
  for (let i = 0; i + 3 < length; i += 4)
    if (Math.max(Math.abs(buf.readInt16LE(i)), Math.abs(buf.readInt16LE(i + 2))) > 327) loud++;
  return loud / 48000;
}
