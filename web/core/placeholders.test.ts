import { expect, test } from 'vitest';
import { portraitPlaceholder, productPlaceholder, svgDataUrl } from './placeholders';

const svgOf = (url: string) => decodeURIComponent(url.slice('data:image/svg+xml;utf8,'.length));

test('svgDataUrl encodes the whole text as one component', () => {
  const url = svgDataUrl('<svg a="#1&2"/>');
  expect(url).toBe('data:image/svg+xml;utf8,%3Csvg%20a%3D%22%231%262%22%2F%3E');
  expect(svgOf(url)).toBe('<svg a="#1&2"/>');
});

test('the product picture uses its hue for the ground and the accent for the body', () => {
  const svg = svgOf(productPlaceholder(190, 'hsl(176,70%,46%)'));
  expect(svg).toContain('width="800" height="600"');
  expect(svg).toContain('hsl(190,18%,95%)');
  expect(svg).toContain('hsl(190,14%,84%)');
  expect(svg).toContain('stop-color="hsl(176,70%,46%)"');
  expect(svg).toContain('stop-color="#1b1b24" stop-opacity="0.55"');
});

test('the portrait is square on the peach gradient', () => {
  const svg = svgOf(portraitPlaceholder());
  expect(svg).toContain('width="800" height="800"');
  expect(svg).toContain('#f7d9c4');
  expect(svg).toContain('#e7b89c');
});
