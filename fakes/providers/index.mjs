// The twelve fake providers. A provider's routes live in its own module.
import assemblyai from './assemblyai.mjs';
import cartesia from './cartesia.mjs';
import deepgram from './deepgram.mjs';
import elevenlabs from './elevenlabs.mjs';
import fal from './fal.mjs';
import google from './google.mjs';
import minimax from './minimax.mjs';
import openai from './openai.mjs';
import replicate from './replicate.mjs';
import runware from './runware.mjs';
import wavespeed from './wavespeed.mjs';
import xai from './xai.mjs';

export const FAKE_PROVIDERS = Object.freeze([fal, replicate, runware, wavespeed, elevenlabs, openai, google, minimax, xai, cartesia, deepgram, assemblyai]);
