import { Hct, MaterialDynamicColors, SchemeTonalSpot, DynamicColor } from '@material/material-color-utilities';
import { readFileSync } from 'node:fs';
const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'));
let bad = 0, total = 0;
for (const c of cases) {
  const s = new SchemeTonalSpot(Hct.fromInt(c.seed), c.dark, c.contrast);
  for (const [name, argb] of Object.entries(c.roles)) {
    total++;
    const ref = MaterialDynamicColors[name].getArgb(s) >>> 0;
    if (ref !== argb) { bad++; if (bad < 20) console.log('MISMATCH', c.seed.toString(16), c.dark, c.contrast, name, argb.toString(16), ref.toString(16)); }
  }
}
console.log('total', total, 'bad', bad);
