import { Hct, Cam16, ViewingConditions } from '@material/material-color-utilities';
import { readFileSync } from 'node:fs';
const lines = readFileSync(process.argv[2], 'utf8').trim().split('\n');
const vc = ViewingConditions.DEFAULT;
const v = lines[0].split(' ').slice(1).map(Number);
const rv = [vc.n, vc.aw, vc.nbb, vc.c, vc.fl, vc.fLRoot, vc.z, vc.rgbD[0]];
console.log('VC equal', v.every((x, i) => x === rv[i]), v, rv);
let hb = 0, cb = 0, tb = 0, sb = 0, rb = 0, maxd = 0;
for (const l of lines.slice(1)) {
  const [a, h, c, t, hh, cc, tt, sol, rt] = l.split(' ').map(Number);
  const r = Hct.fromInt(a);
  if (r.hue !== h) { hb++; maxd = Math.max(maxd, Math.abs(r.hue - h)); }
  if (r.chroma !== c) cb++;
  if (r.tone !== t) tb++;
  if ((Hct.from(hh, cc, tt).toInt() >>> 0) !== sol) { sb++; if (sb < 5) console.log('solve', hh, cc, tt, sol.toString(16), Hct.from(hh,cc,tt).toInt().toString(16)); }
  if ((Cam16.fromInt(a).toInt() >>> 0) !== rt) rb++;
}
console.log({ n: lines.length - 1, hb, cb, tb, sb, rb, maxd });
