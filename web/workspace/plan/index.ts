export * from './prices';
export * from './scenes';
export * from './steps';
export * from './followUps';
