export * from './localTools';
export * from './toolSettings';
