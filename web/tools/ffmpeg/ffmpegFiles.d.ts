// Written by the build (tools/ffmpegFiles.ts): each file the editor loads, by its plain name, and
// the content-hashed name under which the bundle serves it.
declare module 'virtual:talvo-ffmpeg-files' {
  const names: Readonly<Record<string, string>>;
  export default names;
}
