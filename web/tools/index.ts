export * from './localTools';
