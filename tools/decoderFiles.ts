// Puts the 3D viewer's mesh and texture decoders into the bundle's decoders/ folder, so a
// compressed model is decoded by files of the app's own origin and never by a downloaded script.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';

const LIBS = join(import.meta.dirname, '..', 'node_modules/three/examples/jsm/libs');

// The viewer loads the meshopt decoder as a classic script: the module's one export line goes.
function classicMeshopt(): string {
  const module = readFileSync(join(LIBS, 'meshopt_decoder.module.js'), 'utf8');
  const classic = module.replace(/^export \{ MeshoptDecoder \};\s*$/m, '');
  if (classic === module) throw new Error('meshopt_decoder.module.js no longer ends with its export line');
  return classic;
}

export function decoderFiles(): Plugin {
  return {
    name: 'talvo-decoder-files',
    apply: 'build',
    generateBundle() {
      const copies: [string, string][] = [
        // The glTF-only Draco decoder; WebAssembly is always there, so the plain-JS build is left out.
        ['draco/draco_wasm_wrapper.js', 'draco/gltf/draco_wasm_wrapper.js'],
        ['draco/draco_decoder.wasm', 'draco/gltf/draco_decoder.wasm'],
        ['basis/basis_transcoder.js', 'basis/basis_transcoder.js'],
        ['basis/basis_transcoder.wasm', 'basis/basis_transcoder.wasm'],
      ];
      for (const [name, from] of copies) {
        this.emitFile({ type: 'asset', fileName: `decoders/${name}`, source: readFileSync(join(LIBS, from)) });
      }
      this.emitFile({ type: 'asset', fileName: 'decoders/meshopt/meshopt_decoder.js', source: classicMeshopt() });
    },
  };
}
