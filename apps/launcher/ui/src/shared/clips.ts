// The three short interface clips held inside the script itself: tiny synthesised tones encoded as
// WAV data addresses, so they need no asset request.

interface Tone {
  frequency: number;
  seconds: number;
  /** 0..1 */
  gain: number;
}

const sampleRate = 22050;

function synthesise(tones: Tone[]): string {
  const samples: number[] = [];
  for (const tone of tones) {
    const count = Math.round(tone.seconds * sampleRate);
    for (let i = 0; i < count; i += 1) {
      const envelope = Math.min(1, i / 40) * (1 - i / count);
      const value = Math.sin((2 * Math.PI * tone.frequency * i) / sampleRate) * envelope * tone.gain;
      samples.push(Math.round(128 + value * 127));
    }
  }
  return wavDataUrl(samples);
}

/** 8-bit unsigned mono PCM in a RIFF container. */
function wavDataUrl(samples: number[]): string {
  const header = new DataView(new ArrayBuffer(44));
  const text = (offset: number, value: string) => {
    for (let i = 0; i < value.length; i += 1) header.setUint8(offset + i, value.charCodeAt(i));
  };
  text(0, "RIFF");
  header.setUint32(4, 36 + samples.length, true);
  text(8, "WAVE");
  text(12, "fmt ");
  header.setUint32(16, 16, true);
  header.setUint16(20, 1, true);
  header.setUint16(22, 1, true);
  header.setUint32(24, sampleRate, true);
  header.setUint32(28, sampleRate, true);
  header.setUint16(32, 1, true);
  header.setUint16(34, 8, true);
  text(36, "data");
  header.setUint32(40, samples.length, true);
  let binary = "";
  for (let i = 0; i < 44; i += 1) binary += String.fromCharCode(header.getUint8(i));
  for (const sample of samples) binary += String.fromCharCode(sample);
  return `data:audio/wav;base64,${btoa(binary)}`;
}

export const clickClip = synthesise([{ frequency: 1400, seconds: 0.035, gain: 0.6 }]);
export const errorClip = synthesise([
  { frequency: 220, seconds: 0.11, gain: 0.7 },
  { frequency: 165, seconds: 0.16, gain: 0.7 },
]);
export const purchaseClip = synthesise([
  { frequency: 1046.5, seconds: 0.08, gain: 0.5 },
  { frequency: 1568, seconds: 0.18, gain: 0.5 },
]);
