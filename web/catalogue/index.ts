export * from './types';
export * from './schema';
export * from './capabilities';
export * from './intent';
export * from './prices';
export * from './values';
export * from './prepare';
export * from './modelFields';
