export { UpdateBanner } from './slots';
