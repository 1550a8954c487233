// Answers theme requests with @material/material-color-utilities, the reference our C++ colour
// math must match bit for bit. Reads one JSON request on stdin:
//   {"schemes": [{"seed": "#009688", "dark": true, "contrast": 0}, ...],
//    "hct": [[hue, chroma, tone], ...], "cam": ["#rrggbb", ...]}
// and prints {"roles": [names], "schemes": [{role: argb}], "hct": [argb],
//             "cam": [[hue, chroma, tone]]}, colours as unsigned 32-bit ARGB numbers.
import {
    argbFromHex, DynamicColor, Hct, MaterialDynamicColors, SchemeTonalSpot,
} from '@material/material-color-utilities';
import { readFileSync } from 'node:fs';

const request = JSON.parse(readFileSync(0, 'utf8'));

// Every role the library defines, found rather than listed, so that a new one shows up.
const roles = Object.keys(MaterialDynamicColors)
    .filter((name) => MaterialDynamicColors[name] instanceof DynamicColor);

const schemes = (request.schemes ?? []).map(({ seed, dark, contrast }) => {
    const scheme = new SchemeTonalSpot(Hct.fromInt(argbFromHex(seed)), dark, contrast);
    return Object.fromEntries(
        roles.map((name) => [name, MaterialDynamicColors[name].getArgb(scheme) >>> 0]));
});

const hct = (request.hct ?? []).map(([h, c, t]) => Hct.from(h, c, t).toInt() >>> 0);

const cam = (request.cam ?? []).map((hex) => {
    const color = Hct.fromInt(argbFromHex(hex));
    return [color.hue, color.chroma, color.tone];
});

process.stdout.write(JSON.stringify({ roles, schemes, hct, cam }));
